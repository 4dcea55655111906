/*
 * Reads a whole regular file into a string, checking its type and size on the open descriptor
 * rather than the path, so both checks concern the very file that is read.
 */
#include "BoundedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

BoundedRead readBoundedFile(const std::string& path, size_t limit, std::string& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? BoundedRead::Missing : BoundedRead::Unreadable;
    const auto fail = [fd, &out](BoundedRead why) {
        ::close(fd);
        out.clear();
        return why;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(BoundedRead::NotRegular);
    if (size_t(st.st_size) > limit)
        return fail(BoundedRead::TooLarge);
    out.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
            // The file may have grown since fstat. With a limit of 10, exactly 10 bytes pass and
            // an 11th fails.
            if (out.size() > limit)
                return fail(BoundedRead::TooLarge);
            continue;
        }
        // A signal that interrupts read before any byte came only means another try.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(BoundedRead::Unreadable);
        ::close(fd);
        return BoundedRead::Ok;
    }
}

}  // namespace platform
