// termios2 handling for SerialPort, in a file of its own because <asm/termbits.h> and glibc's
// <termios.h> cannot meet in one translation unit.

#include "SerialLine.h"

#include <sys/ioctl.h>

namespace platform {

// Clears each group of flags before setting it, so old bits in t cannot mix with s, while bits
// outside the masks pass through.
void fillTermios2(termios2& t, const LineSettings& s)
{
    t.c_iflag &= ~tcflag_t(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY |
                           IMAXBEL | IUTF8);
    t.c_iflag |= IGNBRK;
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON | ISIG |
                           IEXTEN | XCASE | TOSTOP);

    // CIBAUD cleared: the input speed follows the output speed.
    t.c_cflag &=
        ~tcflag_t(CBAUD | (CBAUD << IBSHIFT) | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    // BOTHER makes the kernel take the plain number from c_ospeed, so 76800 is passed as 76800.
    t.c_cflag |= BOTHER | CLOCAL | CREAD;
    t.c_ospeed = s.baudRate;
    t.c_ispeed = s.baudRate;
    switch (s.dataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    // Any value other than 5, 6 or 7 ends up as 8 bits.
    default:
        t.c_cflag |= CS8;
        break;
    }
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    if (s.parity == Parity::Odd)
        t.c_cflag |= PARENB | PARODD;
    else if (s.parity == Parity::Even)
        t.c_cflag |= PARENB;

    // With VMIN 0, an empty queue would read as 0 instead of EAGAIN, and readQueued() takes 0 for
    // a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

LineSettings lineSettingsOf(const termios2& t)
{
    LineSettings s;
    s.baudRate = t.c_ospeed;
    // CS5 is 0, so the masked field is compared whole; testing for its bit would never match.
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    // PARODD counts only while PARENB is set, so PARENB is tested first.
    if (!(t.c_cflag & PARENB))
        s.parity = Parity::None;
    else
        s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    return s;
}

bool readTermios2(int fd, termios2& out)
{
    return ::ioctl(fd, TCGETS2, &out) == 0;
}

bool applyLineSettingsTo(int fd, const LineSettings& s)
{
    termios2 t{};
    if (!readTermios2(fd, t))
        return false;
    fillTermios2(t, s);
    // TCSETS2 takes effect at once, without waiting for queued output to drain.
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool readLineSettingsFrom(int fd, LineSettings& out)
{
    // Reading into a local leaves out untouched when the ioctl fails.
    termios2 t{};
    if (!readTermios2(fd, t))
        return false;
    out = lineSettingsOf(t);
    return true;
}

}  // namespace platform
