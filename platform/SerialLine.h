#pragma once
// Line settings of a tty through struct termios2 and BOTHER, so that any speed (76800 and
// 96000 have no B constant) is set the same way. <asm/termbits.h> defines its own struct
// termios and clashes with glibc's <termios.h>: include this header only in files that do not
// use <termios.h>, and never set a BOTHER speed with glibc's tcsetattr (it fails with EINVAL).

#include <asm/termbits.h>

#include "SerialPort.h"

namespace platform {

// Turns t (as the driver reported it) into the raw line the programs use: speed in BOTHER for
// input and output, data bits, stop bits and parity from s; CLOCAL|CREAD; no RTS/CTS, no
// XON/XOFF, HUPCL off, IGNBRK on; no input or output processing, no echo, no signals;
// VMIN=1 VTIME=0. Flags the programs leave to the driver (INPCK, IGNPAR) stay as they were.
void fillTermios2(termios2& t, const LineSettings& s);

// Reads speed, data bits, stop bits and parity out of t.
LineSettings lineSettingsOf(const termios2& t);

// TCGETS2, fillTermios2, TCSETS2 on fd. False (errno set) when an ioctl fails.
bool applyLineSettingsTo(int fd, const LineSettings& s);
// TCGETS2 on fd into out.
bool readLineSettingsFrom(int fd, LineSettings& out);
bool readTermios2(int fd, termios2& out);

}  // namespace platform
