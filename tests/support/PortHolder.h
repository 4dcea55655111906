#pragma once
// Another program that uses a port, for tests: a "sleep" process of its own that holds given
// descriptors as its standard input and output, so the port looks to keyreg exactly as one held
// by a terminal program does. Also a pseudo-terminal's termios, exclusive flag and modem-line
// state, read through a descriptor of the test's own, to compare before and after.

#include <string>
#include <vector>

class PortHolder {
public:
    // Starts "sleep" with stdinFd as its standard input and stdoutFd (when >= 0) as its
    // standard output; the test's own descriptors stay as they are.
    explicit PortHolder(int stdinFd, int stdoutFd = -1);
    // A process that holds nothing of ours; its pid goes into lock files.
    PortHolder();
    ~PortHolder();  // kills and reaps it
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool ok() const { return m_pid > 0; }
    int pid() const { return m_pid; }
    // Ends the process now; pid() then names a process that no longer runs.
    void end();

private:
    void start(int stdinFd, int stdoutFd);
    int m_pid = 0;
    bool m_reaped = false;
};

// What a tty looks like from outside: its termios2 bytes, exclusive flag and the result of
// TIOCMGET (errno when the device has no modem lines).
struct TtyState {
    std::string termios;  // raw bytes of struct termios2
    int exclusive = -1;
    int modemBits = -1;
    int modemErrno = 0;
    bool operator==(const TtyState& o) const
    {
        return termios == o.termios && exclusive == o.exclusive && modemBits == o.modemBits &&
               modemErrno == o.modemErrno;
    }
};
TtyState ttyState(int fd);

// Runs a program with posix_spawn (a fork would upset ThreadSanitizer in a threaded test),
// with `extraEnv` ("NAME=value") added to the environment, and waits for it. Its output goes
// where the test's goes. Returns its exit code, or -1 when it did not start or was killed.
int runAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// The arguments that run a program as the unprivileged user nobody (uid and gid 65534, no
// supplementary groups), for cases where permissions matter and the suite runs as root.
std::vector<std::string> asNobody(std::vector<std::string> argv);

// Another program holding a file's lock (flock, exclusive): a PortHolder whose standard input is
// the locked file, so the lock stays with that process alone until it ends. The file is made
// when missing. Null when the file cannot be opened or locked.
#include <memory>
std::unique_ptr<PortHolder> holdFileLock(const std::string& path);
