// Raw slave side of a pty for the simulator's tests (see SlaveLine.h).

#include "SlaveLine.h"

#include <QElapsedTimer>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Opens the pty slave raw and non-blocking, then moves bytes with poll() before each retry. The
// methods share one descriptor, which the object owns and closes. A failed open leaves it
// negative, so callers check isOpen() first. read() and waitHangUp() recompute the time left on
// each pass, so their limit covers the whole call.
SlaveLine::SlaveLine(const std::string& path)
{
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, where a hang-up would
    // raise SIGHUP.
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        return;
    termios t{};
    tcgetattr(m_fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(m_fd, TCSANOW, &t);
}

SlaveLine::~SlaveLine()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SlaveLine::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            // A full pty is waited out in steps of 100 ms, until the other side has made room.
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

QByteArray SlaveLine::read(qsizetype n, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (out.size() < n) {
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        // Bytes queued before a hang-up are still read; only a hang-up with nothing left to read
        // ends the loop.
        if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN))
            break;
        char buf[65536];
        // Asks for no more than is still missing, so later bytes stay queued for the next read().
        const qsizetype want = std::min<qsizetype>(qsizetype(sizeof buf), n - out.size());
        const ssize_t r = ::read(m_fd, buf, size_t(want));
        if (r > 0)
            out.append(buf, r);
        else if (r == 0 || errno != EAGAIN)
            break;
    }
    return out;
}

short SlaveLine::waitHangUp(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(timeoutMs - t.elapsed())) > 0) {
            if (p.revents & (POLLHUP | POLLERR))
                return p.revents;
            char buf[4096]; // drain what came before the hang-up
            if (::read(m_fd, buf, sizeof buf) <= 0 && errno != EAGAIN)
                return p.revents;
        }
    }
    return 0;
}
