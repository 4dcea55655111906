/*
 * Opens a pseudo-terminal pair, makes both ends raw and carries bytes through the master
 * descriptor. The constructor leaves m_master at -1 when the pair cannot be set up, and write(),
 * read() and hangUp() test for that before they touch the line. The master is non-blocking, so
 * write() and read() do their waiting in poll(). The symlink is separate state: linkAs() records
 * its path, and unlink() or leaveLinkDangling() uses that record up, so whichever runs first
 * decides what stays in the folder.
 */
#include "Pty.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "Tick.h"

namespace modulesim {

namespace {

void makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    // One byte is enough to complete a blocking read, and no inter-byte timer runs.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

Pty::Pty(bool keepSlaveOpen)
{
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, whose hang-up
    // would raise SIGHUP here.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return;
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        ::close(m_master);
        m_master = -1;
        return;
    }
    char name[128] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = name;
    makeRaw(m_master);
    int slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        makeRaw(slave);
        if (keepSlaveOpen)
            m_heldSlave = slave;
        else
            ::close(slave);
    }
    int flags = fcntl(m_master, F_GETFL);
    fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
}

Pty::~Pty()
{
    unlink();
    releaseSlave();
    hangUp();
}

bool Pty::linkAs(const std::string& dir, const std::string& name)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string path = dir + "/" + name;
    std::filesystem::remove(path, ec);
    // Success here clears ec, so failures of the two steps before count only if they make this one
    // fail.
    std::filesystem::create_symlink(m_slavePath, path, ec);
    if (ec)
        return false;
    m_linkPath = path;
    return true;
}

void Pty::unlink()
{
    if (m_linkPath.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(m_linkPath, ec);
    m_linkPath.clear();
}

bool Pty::leaveLinkDangling()
{
    if (m_linkPath.empty())
        return true;
    const std::string link = m_linkPath;
    m_linkPath.clear();
    std::error_code ec;
    if (std::filesystem::read_symlink(link, ec) != m_slavePath || ec)
        return false;
    // The new link is built beside the old one because rename() can swap names atomically only
    // within one filesystem; the process id keeps two simulators from sharing the temporary name.
    const std::string temporary = link + "." + std::to_string(::getpid()) + ".ending";
    std::filesystem::remove(temporary, ec);
    std::filesystem::create_symlink(m_slavePath + " (ended)", temporary, ec);
    if (!ec)
        std::filesystem::rename(temporary, link, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

bool Pty::write(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        if (m_master < 0)
            return false;
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The buffer is full: wait up to 100 ms for room and try again, for as long as the reader
        // takes. Bytes already counted in done are not sent twice.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

bool Pty::write(const std::string& bytes)
{
    return write(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> Pty::read(int timeoutMs, size_t atLeast)
{
    std::vector<uint8_t> out;
    const uint32_t start = platform::tickCount();
    while (m_master >= 0 && out.size() < atLeast) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32.
        const uint32_t elapsed = platform::tickCount() - start;
        if (elapsed > uint32_t(timeoutMs))
            break;
        pollfd p{m_master, POLLIN, 0};
        int r = poll(&p, 1, int(uint32_t(timeoutMs) - elapsed));
        if (r <= 0)
            continue;
        uint8_t buf[4096];
        ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
        } else if (n < 0 && errno == EIO) {
            // No slave open at the moment: nothing can arrive until the program reopens.
            usleep(2000);
        }
    }
    return out;
}

void Pty::hangUp()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

void Pty::releaseSlave()
{
    if (m_heldSlave >= 0) {
        ::close(m_heldSlave);
        m_heldSlave = -1;
    }
}

}  // namespace modulesim
