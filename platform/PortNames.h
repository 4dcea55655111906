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

#include <string>

namespace platform {

// $KEYREG_PORT_DIR when set, else ~/.config/keyreg/ports.
std::string portLinkDir();

std::string resolvePortDevice(const std::string& windowsName);

}  // namespace platform
