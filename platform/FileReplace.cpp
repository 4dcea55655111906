#include "FileReplace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool failWith(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}

std::string errnoText(int err)
{
    return std::strerror(err);
}

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Opens the replacement file, taking up one left behind, and locks it for this writer. Anything
// but a regular file in its place (a link, a FIFO, a device, a folder) is removed first, never
// opened; a replacement another writer holds refuses the write. After the lock is taken, the
// name must still lead to the locked file: a writer that got the lock while another renamed the
// file away starts again.
int openReplacement(const std::string& temp, std::string* why)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        struct stat st {};
        if (::lstat(temp.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            if (::unlink(temp.c_str()) != 0 && ::rmdir(temp.c_str()) != 0) {
                failWith(why, errnoText(errno));
                return -1;
            }
        }
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int err = errno;
            if (err == ELOOP || err == ENXIO)  // put there since the look: look again
                continue;
            // Left read-only by a write killed after it took the table's permissions.
            if ((err == EACCES || err == EPERM) && attempt == 0 && ::unlink(temp.c_str()) == 0)
                continue;
            failWith(why, errnoText(err));
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            failWith(why, err == EWOULDBLOCK ? std::string("another write of this file is under way")
                                             : errnoText(err));
            return -1;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && ::stat(temp.c_str(), &named) == 0 &&
            named.st_ino == locked.st_ino && named.st_dev == locked.st_dev)
            return fd;
        ::close(fd);
    }
    failWith(why, errnoText(EAGAIN));
    return -1;
}

}  // namespace

bool writeTarget(const std::string& path, std::string& target, std::string* why)
{
    namespace fs = std::filesystem;
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return failWith(why, errnoText(errno));
            target = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        std::error_code ec;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec)
            return failWith(why, ec.message());
        current = next.is_absolute() ? next.string() : (fs::path(current).parent_path() / next).string();
    }
    return failWith(why, errnoText(ELOOP));
}

std::string replacementPath(const std::string& target)
{
    const std::filesystem::path path(target);
    std::string name = ".";
    name += path.filename().string();
    name += ".new";
    return (path.parent_path() / name).string();
}

bool replaceWholeFile(const std::string& path, const std::string& data, std::string* why)
{
    std::string target;
    if (!writeTarget(path, target, why))
        return false;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return failWith(why, "it is not a regular file");
    // A read-only file stays as it is: renaming over it would replace it all the same.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return failWith(why, errnoText(errno));
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const std::string temp = replacementPath(target);
    const int fd = openReplacement(temp, why);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, 0) == 0 && ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    // Renamed while locked and still open, so no second writer takes the name up in between.
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok)
        ::unlink(temp.c_str());
    ::close(fd);
    if (!ok)
        return failWith(why, errnoText(err));
    std::filesystem::path dir = std::filesystem::path(target).parent_path();
    if (dir.empty())
        dir = ".";
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);  // makes the rename itself survive a crash; nothing to do if it fails
        ::close(dirFd);
    }
    return true;
}

}  // namespace platform
