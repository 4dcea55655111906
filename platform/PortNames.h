#pragma once
// Turns the port names users know ("COM3", "\\\\.\\COM12") into Linux device paths.
//
//   contains '/'                       -> that path, as is
//   COMn with an entry in the link dir -> the entry's target
//   COM1..COM32                        -> /dev/ttyS0..31
//   COM33..COM64                       -> /dev/ttyUSB0..31
//   COM65..COM99                       -> /dev/ttyACM0..34
//   anything else                      -> "" (no such device)
//
// One leading "\\\\.\\" is stripped first; a second one makes the name unknown. COMn means the
// letters COM in any case and n in decimal without leading zeros ("com3" is COM3, and its
// link-folder entry is COM3; "COM03" is unknown).
// A link-folder entry may also stand for a COMn above 99. The target of a symbolic link is
// returned fully resolved (a pty link gives "/dev/pts/N"); a dangling link or another kind of
// entry gives the entry's own path, which then fails to open as it should.
//
// A link folder that is missing has no entries. One that cannot be looked at (no search right
// on it or on a folder above it, a file where a folder should be) is an error, never taken as
// "no entry": COM3 then stands for the entry's own path, which fails to open with that reason,
// and never falls back to /dev/ttyS2.

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "Failure.h"

namespace platform {

// $KEYREG_PORT_DIR when set, else ~/.config/keyreg/ports.
std::string portLinkDir();

struct PortResolution {
    std::string device;  // "" when the name stands for no device
    // Set when the link folder could not be looked at: its errno and "Port-link folder /x:
    // Permission denied".
    Failure failure;
    std::string link;  // the link folder's entry when it is a symbolic link that was followed
};

PortResolution resolvePort(const std::string& windowsName);
// resolvePort(windowsName).device
std::string resolvePortDevice(const std::string& windowsName);

// The one rule for a link that leads to a pseudo-terminal, used by every open and by the watch:
// the kernel hands a pseudo-terminal's number out again once its program has gone, so one made
// after the link (its change time later than the link's) is another program's, not the port.
// A link whose change time has no fraction of a second lies on a filesystem that keeps whole
// seconds (or two, as FAT does): such a link gets two seconds' leeway, any other 30 ms, for
// the coarse clocks of two filesystems.
bool ptyMadeAfterLink(int64_t ptyChangeNs, int64_t linkChangeNs);
// A node's change time (st_ctim) in nanoseconds, as the rule above compares it.
int64_t changeTimeNs(const struct stat& st);

}  // namespace platform
