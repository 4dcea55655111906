// The bare client every bench compares keyreg with: the slave side of a line opened raw, each
// frame written whole (short writes continued), then poll() and read() until the 06h is in,
// then the next frame. Nothing else: no settle time, no event loop, no buffering of its own.
// It is the floor of what any program pays on this machine for the same frames.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace bare {

// The line raw, reads returning what is there (VMIN 0, VTIME 0), both queues flushed. -1 when
// it does not open.
inline int openRaw(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

inline bool writeAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        if (w <= 0)
            return false;
        done += size_t(w);
    }
    return true;
}

// Reads until a 06h arrives; false when none came within timeoutMs of the last byte read.
inline bool awaitAck(int fd, int timeoutMs = 1000)
{
    uint8_t buf[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        if (std::memchr(buf, 0x06, size_t(got)))
            return true;
    }
}

inline bool roundTrip(int fd, const uint8_t* frame, size_t size)
{
    return writeAll(fd, frame, size) && awaitAck(fd);
}

// The frames one after the other, each waiting for its 06h: milliseconds, or -1 when a write
// failed or an acknowledgement did not come.
inline double run(int fd, const std::vector<std::vector<uint8_t>>& frames)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::vector<uint8_t>& f : frames)
        if (!roundTrip(fd, f.data(), f.size()))
            return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Opens path, runs the frames, closes it.
inline double runOn(const std::string& path, const std::vector<std::vector<uint8_t>>& frames)
{
    const int fd = openRaw(path);
    if (fd < 0)
        return -1;
    const double ms = run(fd, frames);
    ::close(fd);
    return ms;
}

}  // namespace bare
