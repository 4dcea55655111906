// Finding the other users of a tty: a walk over /proc/<pid>/fd for open character devices and
// pseudo-terminal masters, UUCP lock files, and the kernel's console lists. Nothing here opens
// a device.

#include "PortUse.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

const PortUseScan* g_currentScan = nullptr;

std::string envOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool allDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "tty-index:\t3" of a /dev/ptmx descriptor's fdinfo, or -1.
int masterIndex(int fdinfoDir, const char* fdName)
{
    const int fd = ::openat(fdinfoDir, fdName, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    const char* at = std::strstr(buf, "tty-index:");
    if (!at)
        return -1;
    return std::atoi(at + 10);
}

bool isPtmxPath(std::string_view target)
{
    return target == "/dev/ptmx" || target == "/dev/pts/ptmx";
}

// The name of a device as the kernel's console lists spell it: the path below /dev ("ttyS0",
// "pts/5"), and the same without slashes ("pts5", the kernel's own name of a pty slave).
std::vector<std::string> consoleNamesOf(const std::string& devicePath)
{
    std::string name = devicePath;
    if (name.compare(0, 5, "/dev/") == 0)
        name.erase(0, 5);
    std::vector<std::string> names{name};
    std::string flat;
    for (char c : name) {
        if (c != '/')
            flat += c;
    }
    if (flat != name)
        names.push_back(flat);
    return names;
}

bool parseDevNumber(const std::string& text, dev_t& out)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !allDigits(text.substr(0, colon)) || !allDigits(text.substr(colon + 1)))
        return false;
    out = makedev(unsigned(std::stoul(text.substr(0, colon))), unsigned(std::stoul(text.substr(colon + 1))));
    return true;
}

// The pid a lock file holds: ten ASCII digits as most programs write it, or a binary int as the
// oldest ones did. 0 when it holds neither.
int lockFilePid(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    char buf[64] = {};
    in.read(buf, sizeof buf - 1);
    const std::streamsize n = in.gcount();
    if (n == sizeof(int)) {
        bool text = true;
        for (std::streamsize i = 0; i < n; ++i)
            text = text && ((buf[i] >= '0' && buf[i] <= '9') || buf[i] == ' ' || buf[i] == '\n');
        if (!text) {
            int pid = 0;
            std::memcpy(&pid, buf, sizeof pid);
            return pid > 0 ? pid : 0;
        }
    }
    const long pid = std::strtol(buf, nullptr, 10);
    return pid > 0 && pid < (1L << 22) ? int(pid) : 0;
}

bool processRuns(int pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

PortUseScan PortUseScan::take()
{
    PortUseScan scan;
    const int self = int(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return scan;
    while (const dirent* entry = ::readdir(proc)) {
        if (!allDigits(entry->d_name))
            continue;
        const int pid = std::atoi(entry->d_name);
        if (pid == self)
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        // Another user's process is closed to us unless we are root; what it holds stays unseen.
        const int fdDir = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0)
            continue;
        DIR* fds = ::fdopendir(fdDir);
        if (!fds) {
            ::close(fdDir);
            continue;
        }
        int fdinfoDir = -1;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            char target[256];
            const ssize_t len = ::readlinkat(fdDir, fd->d_name, target, sizeof target - 1);
            // Sockets, pipes and the like read "socket:[…]"; only device nodes matter.
            if (len <= 5 || std::string_view(target, 5) != "/dev/")
                continue;
            const std::string_view path(target, size_t(len));
            // A node that is gone (a pseudo-terminal whose master closed, an adapter pulled out)
            // holds nothing: a new device may get its number, and is not in this program's use.
            if (path.ends_with(" (deleted)"))
                continue;
            if (isPtmxPath(path)) {
                if (fdinfoDir < 0)
                    fdinfoDir = ::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                const int index = fdinfoDir >= 0 ? masterIndex(fdinfoDir, fd->d_name) : -1;
                if (index >= 0)
                    scan.m_masters.push_back({pid, index});
                continue;
            }
            struct stat st {};
            if (::fstatat(fdDir, fd->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode))
                scan.m_open.push_back({st.st_rdev, st.st_dev, pid});
        }
        if (fdinfoDir >= 0)
            ::close(fdinfoDir);
        ::closedir(fds);  // closes fdDir
    }
    ::closedir(proc);
    return scan;
}

std::optional<PortUser> PortUseScan::holderOf(dev_t rdev, dev_t nodeDev, int ptyIndex) const
{
    const bool numberedPerInstance = isPtySlave(rdev);
    for (const OpenTty& open : m_open) {
        if (open.rdev != rdev || (numberedPerInstance && open.nodeDev != nodeDev))
            continue;
        bool farEnd = false;
        for (const Master& m : m_masters)
            farEnd = farEnd || (ptyIndex >= 0 && m.pid == open.pid && m.ptyIndex == ptyIndex);
        if (farEnd)
            continue;
        PortUser user;
        user.pid = open.pid;
        user.program = programOf(open.pid);
        return user;
    }
    return std::nullopt;
}

ScopedPortUseScan::ScopedPortUseScan()
    : m_scan(std::make_unique<PortUseScan>(PortUseScan::take())), m_outer(g_currentScan)
{
    g_currentScan = m_scan.get();
}

ScopedPortUseScan::~ScopedPortUseScan()
{
    g_currentScan = m_outer;
}

const PortUseScan* ScopedPortUseScan::current()
{
    return g_currentScan;
}

const PortUseScan& portUseScan(std::optional<PortUseScan>& storage)
{
    if (const PortUseScan* scan = ScopedPortUseScan::current())
        return *scan;
    storage = PortUseScan::take();
    return *storage;
}

std::optional<PortUser> liveLockHolder(const std::string& devicePath)
{
    // LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_5 for /dev/pts/5, as the lock libraries spell it.
    std::string name = devicePath;
    if (name.compare(0, 5, "/dev/") == 0) {
        name.erase(0, 5);
    } else if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    std::stringstream dirs(envOr("KEYREG_LOCK_DIRS", "/run/lock:/var/lock"));
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;
        const std::string file = dir + "/LCK.." + name;
        const int pid = lockFilePid(file);
        if (pid == 0 || !processRuns(pid))
            continue;
        PortUser user;
        user.pid = pid;
        user.program = programOf(pid);
        user.lockFile = file;
        return user;
    }
    return std::nullopt;
}

bool isActiveConsole(const std::string& devicePath, dev_t rdev)
{
    const std::vector<std::string> names = consoleNamesOf(devicePath);
    const auto named = [&names](const std::string& word) {
        for (const std::string& n : names) {
            if (n == word)
                return true;
        }
        return false;
    };

    std::ifstream active(envOr("KEYREG_CONSOLE_ACTIVE", "/sys/class/tty/console/active"));
    std::string word;
    while (active >> word) {
        if (named(word))
            return true;
    }

    // "ttyS0                -W- (EC  p a)    4:64": the name first, the device number last.
    std::ifstream consoles(envOr("KEYREG_CONSOLES", "/proc/consoles"));
    std::string line;
    while (std::getline(consoles, line)) {
        std::istringstream fields(line);
        std::string first, last, field;
        fields >> first;
        last = first;
        while (fields >> field)
            last = field;
        dev_t number = 0;
        if (named(first) || (parseDevNumber(last, number) && number == rdev))
            return true;
    }
    return false;
}

std::string describePortUse(const std::string& devicePath)
{
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    if (isActiveConsole(devicePath, st.st_rdev))
        return "the system console";
    std::optional<PortUser> user = liveLockHolder(devicePath);
    if (!user) {
        std::optional<PortUseScan> storage;
        user = portUseScan(storage).holderOf(st.st_rdev, st.st_dev, ptyIndexOf(devicePath));
    }
    if (!user)
        return {};
    std::string text =
        "in use by " + (user->program.empty() ? std::string("another program") : user->program);
    if (user->pid != 0)
        text += " (pid " + std::to_string(user->pid) + ")";
    if (!user->lockFile.empty())
        text += ", lock file " + user->lockFile;
    return text;
}

bool isPtySlave(dev_t rdev)
{
    return major(rdev) >= 136 && major(rdev) <= 143;
}

int ptyIndexOf(const std::string& devicePath)
{
    constexpr std::string_view kPts = "/dev/pts/";
    if (devicePath.compare(0, kPts.size(), kPts) != 0)
        return -1;
    const std::string rest = devicePath.substr(kPts.size());
    return allDigits(rest) && rest.size() < 9 ? std::atoi(rest.c_str()) : -1;
}

std::string programOf(int pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace platform
