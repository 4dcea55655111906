// Port-name resolution: the names users and settings files know ("COM3", "\\\\.\\COM12")
// mapped to Linux device paths, with a per-user folder of COMn links taking precedence so a
// USB adapter or a pseudo-terminal can stand behind any COM number.

#include "PortNames.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// n of "COMn" written in decimal without leading zeros, or 0 when the name is not of that form.
// The letters count without regard to case, as Windows takes them ("com3" is COM3).
unsigned comNumber(const std::string& name)
{
    if (name.size() < 4 || name.size() > 9 || asciiUpper(name[0]) != 'C' || asciiUpper(name[1]) != 'O' ||
        asciiUpper(name[2]) != 'M' || name[3] == '0')
        return 0;
    unsigned n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + unsigned(name[i] - '0');
    }
    return n;
}

std::string homeDir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

PortResolution device(std::string path)
{
    PortResolution r;
    r.device = std::move(path);
    return r;
}

// The device an entry of the link folder stands for: the target of a symbolic link (resolved
// fully, so checks on the device name see the real one), or the entry itself. An empty device
// when the folder has no such entry; the error when the folder cannot be looked at.
PortResolution linkEntryDevice(const std::string& name)
{
    const std::string dir = portLinkDir();
    if (dir.empty())
        return {};
    const std::string entry = dir + "/" + name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT)
            return {};
        return {entry, failureOf("Port-link folder " + dir, err), {}};
    }
    if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(entry.c_str(), resolved)) {
            PortResolution r = device(resolved);
            r.link = entry;
            return r;
        }
    }
    // A dangling link or a device node placed there: opening the entry itself gives the
    // right answer (the device, or "no such device").
    return device(entry);
}

}  // namespace

std::string portLinkDir()
{
    if (const char* dir = std::getenv("KEYREG_PORT_DIR"); dir && *dir)
        return dir;
    const std::string home = homeDir();
    return home.empty() ? std::string() : home + "/.config/keyreg/ports";
}

PortResolution resolvePort(const std::string& windowsName)
{
    std::string name = windowsName;
    if (name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0) {
        name.erase(0, kDevicePrefix.size());
        if (name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0)
            return {};
    }
    if (name.find('/') != std::string::npos)
        return device(name);
    const unsigned n = comNumber(name);
    if (n == 0)
        return {};
    // The link folder holds the upper-case spelling, whatever the user typed.
    if (PortResolution linked = linkEntryDevice("COM" + std::to_string(n)); !linked.device.empty())
        return linked;
    if (n <= 32)
        return device("/dev/ttyS" + std::to_string(n - 1));
    if (n <= 64)
        return device("/dev/ttyUSB" + std::to_string(n - 33));
    if (n <= 99)
        return device("/dev/ttyACM" + std::to_string(n - 65));
    return {};
}

std::string resolvePortDevice(const std::string& windowsName)
{
    return resolvePort(windowsName).device;
}

int64_t changeTimeNs(const struct stat& st)
{
    return int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

bool ptyMadeAfterLink(int64_t ptyChangeNs, int64_t linkChangeNs)
{
    constexpr int64_t kSecondNs = 1'000'000'000;
    // Two filesystems' clocks (the link's, the pseudo-terminals') may differ by a tick or so.
    constexpr int64_t kTicksNs = 30'000'000;
    const int64_t leeway = linkChangeNs % kSecondNs == 0 ? 2 * kSecondNs : kTicksNs;
    return ptyChangeNs > linkChangeNs + leeway;
}

}  // namespace platform
