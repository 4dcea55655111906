#pragma once
// The serial port as the programs use it: one synchronous handle on a POSIX tty, opened
// exclusively, raw, without flow control, DTR and RTS held off. The calls mirror what the
// programs need of a Windows comm handle: open, line settings, the error word with the
// queued input count, reading what is queued, writing a whole frame, closing. Where the driver
// has it, the port asks for low latency while it is open (a USB adapter then hands each short
// reply over at once instead of holding it for its latency timer).
//
// Thread use: status(), waitForInput() and wake handling may run on a second thread while the
// owning thread reads and writes; everything else belongs to the owning thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Failure.h"

struct serial_struct;  // <linux/serial.h>

namespace platform {

// Error word bits, as a Windows comm driver reports them.
constexpr uint32_t kCommRxOver = 0x0001;   // input buffer overflow (kernel tty buffer)
constexpr uint32_t kCommOverrun = 0x0002;  // UART overrun
constexpr uint32_t kCommParity = 0x0004;
constexpr uint32_t kCommFrame = 0x0008;
constexpr uint32_t kCommBreak = 0x0010;
constexpr uint32_t kCommTxFull = 0x0100;   // output queue full: a write did not finish in time
constexpr uint32_t kCommIoError = 0x0400;  // device hung up or removed

// How long a frame may take to get into the driver's output queue.
constexpr int kWriteTimeoutMs = 1000;

enum class Parity { None, Odd, Even };

struct LineSettings {
    uint32_t baudRate = 19200;  // any rate; non-standard ones go through BOTHER
    int dataBits = 8;           // 7 or 8
    int stopBits = 1;           // 1 or 2
    Parity parity = Parity::None;
};

// Why a port did not open.
enum class PortRefusal {
    None,
    NoDevice,          // the name names no port, or the device node is missing
    NoUart,            // a ttyS without a UART behind it
    NotTty,            // the path is no terminal device
    PermissionDenied,  // the device's mode and group keep this user out
    InUse,             // another process holds it, has set its exclusive flag, or locked it
    Console,           // the kernel writes its console to it
    CannotOpen,        // anything else
    LinkFolder,        // the port-link folder cannot be looked at
    StaleLink,         // a link to a pseudo-terminal made after it: another program's now
};

// One small error type: what failed and the errno beside it, and what is known about why.
struct SerialError {
    std::string what;  // e.g. "no such device", "in use", "not a tty"
    int osError = 0;   // errno of the failing call, 0 when none
    PortRefusal reason = PortRefusal::None;
    std::string device;    // the resolved device path, empty when the name resolves to none
    std::string owner;     // PermissionDenied: the device's owner
    std::string group;     // PermissionDenied: the device's group
    std::string mode;      // PermissionDenied: the device's mode as ls shows it, "crw-rw----"
    std::string link;      // StaleLink: the link; LinkFolder: the reason, "Port-link folder /x: …"
    bool exclusiveFlag = false;  // InUse: the tty's exclusive flag was set by someone
    int holderPid = 0;     // InUse: the holder's pid, 0 when it cannot be seen
    std::string holder;    // InUse: the holder's command name, when it can be seen
    std::string lockFile;  // InUse: the lock file that names the holder
};

// The reason for people, in two lines: what is wrong, then the device (or what to do), e.g.
// "In use by minicom (pid 4242)\nDevice: /dev/ttyUSB0". Empty for PortRefusal::None.
std::string describePortError(const SerialError& error);
// The same reason in one line (the two lines joined by "; "), with the errno: the failure value
// that the port watch and the command line carry.
Failure portFailure(const SerialError& error);

struct CommStatus {
    uint32_t errors = 0;   // error bits seen since the previous status() call, or kCommIoError
    uint32_t inQueue = 0;  // bytes waiting to be read
};

// The driver's serial information calls (TIOCGSERIAL, TIOCSSERIAL) as the port makes them:
// fd, the request and the struct to fill or apply; 0 on success, -1 with errno set otherwise.
// Tests put a driver of their own here (a pty has none); an empty function puts the real ioctl
// back. Set it only while no port is being opened or closed.
using SerialInfoCall = std::function<int(int fd, unsigned long request, serial_struct* info)>;
void setSerialInfoCallForTests(SerialInfoCall call);

class SerialPort {
public:
    // Opens `windowsName` ("COM3", "\\\\.\\COM12", "/dev/ttyUSB0" …) after resolving it with
    // resolvePortDevice(). Returns null and fills *error (when given) if the port does not exist
    // ("no such device"), is a ttyS without a UART ("no UART"), is not a tty ("not a tty"), may
    // not be opened by this user ("permission denied"), is an active kernel console
    // ("console"), is used by anyone else ("in use": open in another process that is not the
    // holder of its pty master, a live LCK.. file, the exclusive flag already set, or a flock),
    // or cannot be opened otherwise ("cannot open"). All of these are decided before the line
    // settings or the modem lines are touched; the in-use, lock and console checks even before
    // the device is opened. DTR and RTS are dropped right after the open. The icount baseline
    // is taken at the open, so status() reports errors from then on. If the driver reports its
    // serial information with ASYNC_LOW_LATENCY clear, the flag is set for as long as the port
    // is open and cleared again when it closes; a driver without it (a pty, ENOTTY or EINVAL) or
    // one that refuses (EPERM) changes nothing, and the open goes on as if it had not been asked.
    static std::unique_ptr<SerialPort> open(const std::string& windowsName, SerialError* error = nullptr);

    // What open() would say without opening anything: the checks that need no descriptor
    // (name, device node, UART, permission by mode, other processes, lock files, console), and
    // "not a tty" for anything that is no character device.
    // True when none of them refuses; *error then holds only the device path.
    static bool check(const std::string& windowsName, SerialError* error = nullptr);

    ~SerialPort();  // puts the low-latency flag back as it was, then closes
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Applies speed, data bits, stop bits and parity in raw mode with CLOCAL|CREAD, no
    // RTS/CTS, no XON/XOFF, HUPCL off, VMIN=1 VTIME=0, IGNBRK, then drops DTR and RTS again
    // (drivers raise both when the speed leaves B0). False when the driver refuses.
    bool applyLineSettings(const LineSettings& settings);
    // What the driver holds now (a pty may keep 8N1 whatever was asked).
    bool readLineSettings(LineSettings& out) const;

    bool clearDtr();
    bool clearRts();

    // ClearCommError: error bits that appeared since the previous call (from the kernel's
    // icount counters; none on a device without them, such as a pty) and the queued input count
    // (FIONREAD). Once the device has hung up (POLLHUP/POLLERR, EIO, or a read that failed),
    // every call returns kCommIoError with a count of 0. Safe to call from two threads.
    CommStatus status();

    // Makes the next status() report these error bits as well, as a driver would after a
    // framing error or an overrun; pseudo-terminals have no such counters. Like the byte that
    // brings a real error, it wakes a waitForInput() in progress.
    void injectErrorsForTests(uint32_t bits);

    // Reads up to `size` bytes that are queued, without blocking (one read(); the descriptor is
    // non-blocking). Returns the count read, 0 when nothing is queued, -1 on a failure (the
    // port is then hung up for good). A hang-up already noticed by status() or a write does not
    // stop it: what the device sent before it went is still taken while the driver holds it.
    long readQueued(uint8_t* buffer, size_t size);

    // Writes the whole buffer, looping on short writes and waiting for room in poll(), but no
    // longer than timeoutMs in all. A size of 0 is a successful no-op. On a failure the error
    // word of it is in *errors (when given): kCommTxFull when the time ran out (what was not
    // written is dropped from the output queue), kCommIoError when the device hung up.
    bool writeAll(const uint8_t* data, size_t size, int timeoutMs = kWriteTimeoutMs,
                  uint32_t* errors = nullptr);

    // Blocks until input is queued, the device hangs up, wakeFd (if >= 0) becomes readable, or
    // timeoutMs passes (-1: no limit). Returns true when the port itself wants attention.
    // Without `input`, queued input does not end the wait; a hang-up and errors still do.
    bool waitForInput(int timeoutMs, int wakeFd, bool input = true);

    bool hungUp() const;
    // Marks the port hung up as status() does when poll() reports POLLHUP, without the driver
    // flushing its input: the moment between a far end's last bytes and the hang-up's flush.
    void noteHangUpForTests() { markHungUp(); }
    // The device keeps error counters (a UART); a pty has none, so its error word only ever
    // changes by a hang-up, which poll() reports by itself.
    bool hasErrorCounters() const { return m_haveCounts; }
    int fd() const { return m_fd; }
    const std::string& devicePath() const { return m_path; }

private:
    SerialPort(int fd, std::string path);
    void markHungUp();

    int m_fd = -1;
    std::string m_path;
    bool m_setExclusive = false;       // TIOCEXCL is ours to clear
    bool m_setLowLatency = false;      // ASYNC_LOW_LATENCY was clear and is ours to clear again
    mutable std::mutex m_statusMutex;  // guards the counters below; status() runs on two threads
    bool m_haveCounts = false;
    int m_lastRxOver = 0, m_lastOverrun = 0, m_lastParity = 0, m_lastFrame = 0, m_lastBreak = 0;
    bool m_hungUp = false;  // under m_statusMutex: set by either thread
    uint32_t m_injected = 0;  // under m_statusMutex
    int m_injectedFd = -1;    // eventfd, readable while injected errors wait to be seen
};

}  // namespace platform
