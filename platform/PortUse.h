#pragma once
// Who else is using a tty, found without opening it: other processes that hold it open (from
// their descriptors in /proc), a UUCP lock file of a live process, and the kernel console. A
// port that any of these claims is left alone, so that opening it cannot change its line
// settings or modem lines under another program's feet.
//
// The holders of the far end of a pseudo-terminal (the process that also holds its master, as
// a simulated module does) do not count: they are the other end of the cable, not a rival user.
// A pseudo-terminal's number names it only within its devpts instance: /dev/pts/3 of a container
// or sandbox is another line than ours, so for those the filesystem of the node counts too.
//
// Where the facts are read from: $KEYREG_LOCK_DIRS (folders separated by ':'; default
// "/run/lock:/var/lock"), $KEYREG_CONSOLE_ACTIVE (default /sys/class/tty/console/active) and
// $KEYREG_CONSOLES (default /proc/consoles). Tests point these at fixtures.

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct PortUser {
    int pid = 0;           // 0 when not known
    std::string program;   // the holder's command name, empty when it cannot be read
    std::string lockFile;  // the lock file that names it, when that is how it was found
};

// One look at the open descriptors of every other process. Taking it costs a walk over /proc,
// so a port search takes one for all the ports it tries (ScopedPortUseScan).
class PortUseScan {
public:
    static PortUseScan take();

    // Another process that has the character device `rdev` open, unless it also holds the master
    // of pseudo-terminal number `ptyIndex` (-1 when the device is no pseudo-terminal slave).
    // `nodeDev` is the st_dev of our node: a pseudo-terminal slave open in another process is
    // ours only when it lies in the same devpts instance.
    std::optional<PortUser> holderOf(dev_t rdev, dev_t nodeDev, int ptyIndex) const;

    size_t descriptorCount() const { return m_open.size(); }

private:
    struct OpenTty {
        dev_t rdev;
        dev_t nodeDev;  // the filesystem of the node the descriptor has open
        int pid;
    };
    struct Master {
        int pid;
        int ptyIndex;
    };
    std::vector<OpenTty> m_open;
    std::vector<Master> m_masters;
};

// While one of these lives (on the user-interface thread), SerialPort::open and SerialPort::check use
// its scan instead of taking a new one for every port.
class ScopedPortUseScan {
public:
    ScopedPortUseScan();
    ~ScopedPortUseScan();
    ScopedPortUseScan(const ScopedPortUseScan&) = delete;
    ScopedPortUseScan& operator=(const ScopedPortUseScan&) = delete;

    // The scan of the innermost live scope, or nullptr.
    static const PortUseScan* current();

private:
    std::unique_ptr<PortUseScan> m_scan;
    const PortUseScan* m_outer;
};

// The current scope's scan, or a fresh one held in `storage`.
const PortUseScan& portUseScan(std::optional<PortUseScan>& storage);

// The process named by a lock file LCK..<name> for the device at `devicePath` in one of the lock
// folders, when that process still runs. A stale file (dead pid, unreadable pid) does not count.
std::optional<PortUser> liveLockHolder(const std::string& devicePath);

// True when the device is an active kernel console: its name in the console's "active" list or
// in /proc/consoles, or its device number in /proc/consoles.
bool isActiveConsole(const std::string& devicePath, dev_t rdev);

// Who keeps the tty at devicePath from us, for people: "in use by picocom (pid 4242)", "in use by
// minicom (pid 17), lock file /run/lock/LCK..ttyUSB0", "the system console"; empty when nobody is
// seen to claim it (or the path is no character device). Uses the current scope's scan.
std::string describePortUse(const std::string& devicePath);

// True for the device number of a pseudo-terminal slave (the kernel's majors 136 to 143).
bool isPtySlave(dev_t rdev);

// Number n of /dev/pts/n, or -1.
int ptyIndexOf(const std::string& devicePath);

// The command name of a process (/proc/pid/comm), empty when it cannot be read.
std::string programOf(int pid);

}  // namespace platform
