// The serial port on a POSIX tty. Before anything is opened, a port that someone else uses is
// refused (PortUse: other processes' descriptors, lock files, the console); after the open, a
// port whose exclusive flag is already set. Then the device is taken exclusively twice over:
// flock(), which also holds against root, and TIOCEXCL, which also holds against programs that
// do not flock. The error word is built from the kernel's icount counters (changes since the
// last call) and from hang-up, which a removed USB adapter and a closed pseudo-terminal master
// both show as POLLHUP or EIO.
//
// A USB adapter holds what the device sends until its buffer fills or its latency timer runs out
// (16 ms on an FTDI cable), which delays every short acknowledgement by that much. The port asks
// such drivers for low latency through the ASYNC_LOW_LATENCY flag of their serial information,
// which any user who may open the port may change, and clears it again on closing, so the
// adapter is left as it was found. Drivers without serial information (a pty) say ENOTTY.
//
// The descriptor stays non-blocking: readQueued() takes what is there and never waits, and
// writeAll() waits for room in poll() with a deadline, so a far end that stops reading can
// hold up the caller for a second at most.

#include "SerialPort.h"

#include "PortNames.h"
#include "PortUse.h"
#include "SerialLine.h"
#include "Tick.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void setError(SerialError* error, const char* what, int osError, PortRefusal reason)
{
    if (error) {
        error->what = what;
        error->osError = osError;
        error->reason = reason;
    }
}

std::string groupName(gid_t gid)
{
    if (const group* g = ::getgrgid(gid); g && g->gr_name)
        return g->gr_name;
    return std::to_string(gid);
}

void setInUse(SerialError* error, const PortUser& user, int osError)
{
    setError(error, "in use", osError, PortRefusal::InUse);
    if (error) {
        error->holderPid = user.pid;
        error->holder = user.program;
        error->lockFile = user.lockFile;
    }
}

// /dev/ttyS<n> exists for every possible 8250 port; sysfs says "type 0" for those without a UART.
bool isUartlessTtyS(const std::string& path)
{
    constexpr std::string_view kPrefix = "/dev/ttyS";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0 || path.size() == kPrefix.size())
        return false;
    const std::string name = path.substr(5);
    for (size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = -1;
    return (type >> value) && value == 0;
}

bool modemBitsOff(int fd, int bits)
{
    if (::ioctl(fd, TIOCMBIC, &bits) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;  // a pseudo-terminal has no modem lines
}

bool readCounters(int fd, serial_icounter_struct& c)
{
    return ::ioctl(fd, TIOCGICOUNT, &c) == 0;
}

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

SerialInfoCall& serialInfoCall()
{
    static SerialInfoCall call;
    return call;
}

int serialInfo(int fd, unsigned long request, serial_struct* info)
{
    if (const SerialInfoCall& call = serialInfoCall())
        return call(fd, request, info);
    return ::ioctl(fd, request, info);
}

// True when the flag was clear and the driver took it, so that closing clears it again. A flag
// already set is someone's choice (setserial, a udev rule) and stays theirs.
bool requestLowLatency(int fd)
{
    serial_struct info{};
    if (serialInfo(fd, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY))
        return false;
    info.flags |= ASYNC_LOW_LATENCY;
    return serialInfo(fd, TIOCSSERIAL, &info) == 0;
}

// Read again rather than written back from the open: only the one flag is ours.
void dropLowLatency(int fd)
{
    serial_struct info{};
    if (serialInfo(fd, TIOCGSERIAL, &info) != 0 || !(info.flags & ASYNC_LOW_LATENCY))
        return;
    info.flags &= ~ASYNC_LOW_LATENCY;
    serialInfo(fd, TIOCSSERIAL, &info);
}

}  // namespace

void setSerialInfoCallForTests(SerialInfoCall call)
{
    serialInfoCall() = std::move(call);
}

namespace {

// The checks that need no descriptor, in the order that gives the most useful reason. True when
// the port may be opened; `rdev` gets the device number of a character device.
bool checkUnopened(const std::string& windowsName, SerialError* error, std::string& path, struct stat& st)
{
    if (error)
        *error = SerialError{};
    const PortResolution resolved = resolvePort(windowsName);
    path = resolved.device;
    if (resolved.failure.failed()) {
        setError(error, "port-link folder", resolved.failure.error, PortRefusal::LinkFolder);
        if (error) {
            error->device = path;
            error->link = resolved.failure.words;
        }
        return false;
    }
    if (path.empty()) {
        setError(error, "no such device", ENOENT, PortRefusal::NoDevice);
        return false;
    }
    if (error)
        error->device = path;
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == EACCES)
            setError(error, "permission denied", err, PortRefusal::PermissionDenied);
        else
            setError(error, "no such device", err, PortRefusal::NoDevice);
        return false;
    }
    // Anything that is not a device node fails on opening, with the reason that gives.
    if (!S_ISCHR(st.st_mode))
        return true;
    if (!resolved.link.empty() && isPtySlave(st.st_rdev)) {
        struct stat link {};
        if (::lstat(resolved.link.c_str(), &link) == 0 &&
            ptyMadeAfterLink(changeTimeNs(st), changeTimeNs(link))) {
            setError(error, "stale link", ESTALE, PortRefusal::StaleLink);
            if (error)
                error->link = resolved.link;
            return false;
        }
    }
    // The checks below go by the node's own name (ttyS2, pts/5, LCK..ttyUSB0), not by a link's
    // (/dev/serial/by-path/…).
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string node = real ? real : path;
    std::free(real);
    if (isUartlessTtyS(node)) {
        setError(error, "no UART", ENODEV, PortRefusal::NoUart);
        return false;
    }
    if (isActiveConsole(node, st.st_rdev)) {
        setError(error, "console", EBUSY, PortRefusal::Console);
        return false;
    }
    if (const std::optional<PortUser> locker = liveLockHolder(node)) {
        setInUse(error, *locker, EBUSY);
        return false;
    }
    std::optional<PortUseScan> storage;
    if (const std::optional<PortUser> holder =
            portUseScan(storage).holderOf(st.st_rdev, st.st_dev, ptyIndexOf(node))) {
        setInUse(error, *holder, EBUSY);
        return false;
    }
    return true;
}

std::string userName(uid_t uid)
{
    if (const passwd* p = ::getpwuid(uid); p && p->pw_name)
        return p->pw_name;
    return std::to_string(uid);
}

std::string modeText(mode_t mode)
{
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

void notePermission(SerialError* error, const struct stat& st)
{
    setError(error, "permission denied", EACCES, PortRefusal::PermissionDenied);
    if (error) {
        error->owner = userName(st.st_uid);
        error->group = groupName(st.st_gid);
        error->mode = modeText(st.st_mode);
    }
}

}  // namespace

bool SerialPort::check(const std::string& windowsName, SerialError* error)
{
    std::string path;
    struct stat st {};
    if (!checkUnopened(windowsName, error, path, st))
        return false;
    if (!S_ISCHR(st.st_mode)) {  // a folder or a file: never a terminal
        setError(error, "not a tty", ENOTTY, PortRefusal::NotTty);
        return false;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        notePermission(error, st);
        return false;
    }
    return true;
}

std::unique_ptr<SerialPort> SerialPort::open(const std::string& windowsName, SerialError* error)
{
    std::string path;
    struct stat st {};
    if (!checkUnopened(windowsName, error, path, st))
        return nullptr;
    // Non-blocking so that a port waiting for carrier does not hold up the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES) {
            notePermission(error, st);
            if (error)
                error->osError = err;
        } else if (err == ENOENT || err == ENXIO || err == ENODEV) {
            setError(error, "no such device", err, PortRefusal::NoDevice);
        } else if (err == EBUSY) {
            setError(error, "in use", err, PortRefusal::InUse);  // another program's TIOCEXCL
            if (error)
                error->exclusiveFlag = true;
        } else {
            setError(error, "cannot open", err, PortRefusal::CannotOpen);
        }
        return nullptr;
    }
    auto fail = [&](const char* what, int err, PortRefusal reason) {
        ::close(fd);
        setError(error, what, err, reason);
        return nullptr;
    };
    if (!::isatty(fd))
        return fail("not a tty", ENOTTY, PortRefusal::NotTty);
    // Root gets past another program's TIOCEXCL; the flag still says the port is taken.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        fail("in use", EBUSY, PortRefusal::InUse);
        if (error)
            error->exclusiveFlag = true;
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("in use", errno, PortRefusal::InUse);
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail("cannot take the port", errno, PortRefusal::CannotOpen);
    // The kernel raises DTR and RTS at open; the programs hold both off.
    modemBitsOff(fd, TIOCM_DTR | TIOCM_RTS);

    std::unique_ptr<SerialPort> port(new SerialPort(fd, path));
    port->m_setExclusive = true;
    port->m_setLowLatency = requestLowLatency(fd);
    setError(error, "", 0, PortRefusal::None);
    return port;
}

std::string describePortError(const SerialError& error)
{
    const std::string device = error.device.empty() ? std::string() : "Device: " + error.device;
    const auto twoLines = [&device](const std::string& first) {
        return device.empty() ? first : first + "\n" + device;
    };
    switch (error.reason) {
    case PortRefusal::None:
        return {};
    case PortRefusal::NoDevice:
        return error.device.empty() ? std::string("No such device: the name stands for no port")
                                    : twoLines("No such device");
    case PortRefusal::NoUart:
        return twoLines("No such device: no UART behind this port");
    case PortRefusal::NotTty:
        return twoLines("Not a terminal: no serial port");
    case PortRefusal::PermissionDenied: {
        if (error.group.empty())
            return twoLines("Permission denied");
        const std::string whose =
            error.owner.empty() ? "the group " + error.group : error.owner + " and the group " + error.group;
        const std::string mode = error.mode.empty() ? std::string() : " (" + error.mode + ")";
        return twoLines("Permission denied: the device belongs to " + whose + mode +
                        "; add your user to the group: sudo adduser $USER " + error.group +
                        ", then log in again");
    }
    case PortRefusal::InUse: {
        // A flag that nobody alive holds: the program that set it has ended without clearing it.
        if (error.exclusiveFlag && error.holderPid == 0)
            return twoLines("Locked for exclusive use; plug the module in again");
        std::string by = "In use by another program";
        if (error.holderPid != 0)
            by = "In use by " + (error.holder.empty() ? std::string("another program") : error.holder) +
                 " (pid " + std::to_string(error.holderPid) + ")";
        if (!error.lockFile.empty())
            by += ", lock file " + error.lockFile;
        return twoLines(by);
    }
    case PortRefusal::Console:
        return twoLines("System console");
    case PortRefusal::CannotOpen:
        return twoLines("Cannot open: " + std::string(std::strerror(error.osError)));
    case PortRefusal::LinkFolder:
        return error.link;
    case PortRefusal::StaleLink:
        return twoLines(error.device + " is another program's pseudo-terminal now: the link " + error.link +
                        " is older than it; make the link anew");
    }
    return {};
}

Failure portFailure(const SerialError& error)
{
    std::string words = describePortError(error);
    for (size_t at = words.find('\n'); at != std::string::npos; at = words.find('\n', at))
        words.replace(at, 1, "; ");
    return {error.osError, words};
}

SerialPort::SerialPort(int fd, std::string path) : m_fd(fd), m_path(std::move(path))
{
    m_injectedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Errors count from the open on; earlier ones belong to whoever used the port before.
    serial_icounter_struct c{};
    if (readCounters(m_fd, c)) {
        m_haveCounts = true;
        m_lastRxOver = c.buf_overrun;
        m_lastOverrun = c.overrun;
        m_lastParity = c.parity;
        m_lastFrame = c.frame;
        m_lastBreak = c.brk;
    }
}

SerialPort::~SerialPort()
{
    if (m_setLowLatency)
        dropLowLatency(m_fd);
    if (m_setExclusive)
        ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);  // also releases the flock
    if (m_injectedFd >= 0)
        ::close(m_injectedFd);
}

bool SerialPort::applyLineSettings(const LineSettings& settings)
{
    const bool applied = applyLineSettingsTo(m_fd, settings);
    // Leaving B0 raises DTR and RTS in the driver; the programs hold both off.
    modemBitsOff(m_fd, TIOCM_DTR | TIOCM_RTS);
    return applied;
}

bool SerialPort::readLineSettings(LineSettings& out) const
{
    return readLineSettingsFrom(m_fd, out);
}

bool SerialPort::clearDtr()
{
    return modemBitsOff(m_fd, TIOCM_DTR);
}

bool SerialPort::clearRts()
{
    return modemBitsOff(m_fd, TIOCM_RTS);
}

void SerialPort::injectErrorsForTests(uint32_t bits)
{
    std::lock_guard lock(m_statusMutex);
    m_injected |= bits;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_injectedFd, &one, sizeof one);
}

CommStatus SerialPort::status()
{
    std::lock_guard lock(m_statusMutex);
    CommStatus st;
    if (m_hungUp) {
        st.errors = kCommIoError;
        return st;
    }
    pollfd p{m_fd, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & kHangUpEvents)) {
        m_hungUp = true;
        st.errors = kCommIoError;
        return st;
    }
    int queued = 0;
    if (::ioctl(m_fd, FIONREAD, &queued) == 0) {
        st.inQueue = queued > 0 ? uint32_t(queued) : 0;
    } else if (errno == EIO) {
        m_hungUp = true;
        st.errors = kCommIoError;
        return st;
    }
    st.errors |= m_injected;
    m_injected = 0;
    serial_icounter_struct c{};
    if (m_haveCounts && readCounters(m_fd, c)) {
        if (c.buf_overrun != m_lastRxOver)
            st.errors |= kCommRxOver;
        if (c.overrun != m_lastOverrun)
            st.errors |= kCommOverrun;
        if (c.parity != m_lastParity)
            st.errors |= kCommParity;
        if (c.frame != m_lastFrame)
            st.errors |= kCommFrame;
        if (c.brk != m_lastBreak)
            st.errors |= kCommBreak;
        m_lastRxOver = c.buf_overrun;
        m_lastOverrun = c.overrun;
        m_lastParity = c.parity;
        m_lastFrame = c.frame;
        m_lastBreak = c.brk;
    }
    return st;
}

long SerialPort::readQueued(uint8_t* buffer, size_t size)
{
    if (size == 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return long(n);
    if (n < 0 && errno == EAGAIN)
        return 0;
    // A hung-up tty reads as end of file (0) or EIO; a working one in raw mode never gives 0.
    markHungUp();
    return -1;
}

bool SerialPort::writeAll(const uint8_t* data, size_t size, int timeoutMs, uint32_t* errors)
{
    const auto failWith = [errors](uint32_t bits) {
        if (errors)
            *errors = bits;
        return false;
    };
    const uint32_t start = tickCount();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            const uint32_t elapsed = tickCount() - start;
            if (elapsed >= uint32_t(timeoutMs)) {
                // The rest of a frame that arrives later would only confuse the far end, and
                // bytes stuck in the queue would make closing the port wait for them.
                ::ioctl(m_fd, TCFLSH, TCOFLUSH);
                return failWith(kCommTxFull);
            }
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, int(uint32_t(timeoutMs) - elapsed));
            if (p.revents & kHangUpEvents) {
                markHungUp();
                return failWith(kCommIoError);
            }
            continue;
        }
        if (n < 0 && errno == EIO) {
            markHungUp();
            return failWith(kCommIoError);
        }
        return failWith(kCommIoError);
    }
    return true;
}

bool SerialPort::waitForInput(int timeoutMs, int wakeFd, bool input)
{
    pollfd p[3] = {{m_fd, short(input ? POLLIN : 0), 0}, {m_injectedFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, wakeFd >= 0 ? 3 : 2, timeoutMs);
    if (r <= 0)
        return false;  // time-out, or a signal: the caller polls again
    if (p[1].revents & POLLIN) {
        uint64_t drained = 0;
        [[maybe_unused]] ssize_t n = ::read(m_injectedFd, &drained, sizeof drained);
        return true;
    }
    return (p[0].revents & ((input ? POLLIN : 0) | kHangUpEvents)) != 0;
}

bool SerialPort::hungUp() const
{
    std::lock_guard lock(m_statusMutex);
    return m_hungUp;
}

void SerialPort::markHungUp()
{
    std::lock_guard lock(m_statusMutex);
    m_hungUp = true;
}

}  // namespace platform
