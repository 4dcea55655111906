// The serial port on a POSIX tty. Opening takes the device exclusively twice over: flock(),
// which also holds against root, and TIOCEXCL, which also holds against programs that do not
// flock. The error word is built from the kernel's icount counters (changes since the last
// call) and from hang-up, which a removed USB adapter and a closed pseudo-terminal master both
// show as POLLHUP or EIO.
//
// Reading: the descriptor is blocking after open (VMIN=1), so readQueued() first asks poll()
// with a zero time-out whether input is there and only then reads; it never waits. Only the
// owning thread reads, so input that poll() saw cannot vanish before the read.

#include "SerialPort.h"

#include "PortNames.h"
#include "SerialLine.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

void setError(SerialError* error, const char* what, int osError)
{
    if (error) {
        error->what = what;
        error->osError = osError;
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

}  // namespace

std::unique_ptr<SerialPort> SerialPort::open(const std::string& windowsName, SerialError* error)
{
    const std::string path = resolvePortDevice(windowsName);
    if (path.empty()) {
        setError(error, "no such device", ENOENT);
        return nullptr;
    }
    if (isUartlessTtyS(path)) {
        setError(error, "no UART", ENODEV);
        return nullptr;
    }
    // Non-blocking so that a port waiting for carrier does not hold up the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        setError(error,
                 err == ENOENT || err == ENXIO || err == ENODEV ? "no such device"
                 : err == EBUSY                                 ? "in use"
                                                                : "cannot open",
                 err);
        return nullptr;
    }
    auto fail = [&](const char* what, int err) {
        ::close(fd);
        setError(error, what, err);
        return nullptr;
    };
    if (!::isatty(fd))
        return fail("not a tty", ENOTTY);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("in use", errno);
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail("cannot take the port", errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::ioctl(fd, TIOCNXCL);
        return fail("cannot open", err);
    }
    // The kernel raises DTR and RTS at open; the programs hold both off.
    modemBitsOff(fd, TIOCM_DTR | TIOCM_RTS);

    std::unique_ptr<SerialPort> port(new SerialPort(fd, path));
    setError(error, "", 0);
    return port;
}

SerialPort::SerialPort(int fd, std::string path) : m_fd(fd), m_path(std::move(path))
{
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
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);  // also releases the flock
}

bool SerialPort::applyLineSettings(const LineSettings& settings)
{
    return applyLineSettingsTo(m_fd, settings);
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
    if (hungUp())
        return -1;
    if (size == 0)
        return 0;
    pollfd p{m_fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return 0;
    if (!(p.revents & POLLIN)) {
        if (p.revents & kHangUpEvents) {
            markHungUp();
            return -1;
        }
        return 0;
    }
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return long(n);
    // A hung-up tty reads as end of file (0) or EIO; a working one in raw mode never gives 0.
    markHungUp();
    return -1;
}

bool SerialPort::writeAll(const uint8_t* data, size_t size)
{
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
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n < 0 && errno == EIO)
            markHungUp();
        return false;
    }
    return true;
}

bool SerialPort::waitForInput(int timeoutMs, int wakeFd)
{
    pollfd p[2] = {{m_fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (r <= 0)
        return false;  // time-out, or a signal: the caller polls again
    return (p[0].revents & (POLLIN | kHangUpEvents)) != 0;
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
