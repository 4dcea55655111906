// Helper processes that hold ports for tests, started with posix_spawn (no shell, no fork in
// a threaded test process), and a snapshot of a tty's state.

#include "PortHolder.h"

#include <asm/termbits.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PortHolder::PortHolder(int stdinFd, int stdoutFd)
{
    start(stdinFd, stdoutFd);
}

PortHolder::PortHolder()
{
    start(-1, -1);
}

// m_pid stays 0 when the spawn fails; ok() then reports false and end() has nothing to kill.
void PortHolder::start(int stdinFd, int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With -1 the child keeps the test's own stream. The copy made by dup2 does not carry
    // close-on-exec, so even a descriptor opened with O_CLOEXEC, as in holdFileLock(), reaches the
    // child.
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    char sleepName[] = "sleep";
    char forever[] = "600";
    char* argv[] = {sleepName, forever, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sleep", &actions, nullptr, argv, environ) == 0)
        m_pid = int(pid);
    posix_spawn_file_actions_destroy(&actions);
    // The holder has its descriptors once exec has run: wait until /proc shows sleep.
    for (int i = 0; i < 2500 && m_pid > 0; ++i) {
        // readlink() adds no terminating null, so n sets the string's length. 2500 rounds of 2 ms
        // bound the wait to about 5 s.
        char exe[64];
        const std::string link = "/proc/" + std::to_string(m_pid) + "/exe";
        const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
        if (n > 0 && std::string(exe, size_t(n)).find("sleep") != std::string::npos)
            break;
        ::usleep(2000);
    }
}

void PortHolder::end()
{
    // The destructor calls end() again, and once the child is reaped its pid may belong to another
    // process, which must not be killed.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
}

PortHolder::~PortHolder()
{
    end();
}

TtyState ttyState(int fd)
{
    // A query that fails leaves its field at the default, so two snapshots of a device without
    // that feature still compare equal.
    TtyState s;
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) == 0)
        s.termios.assign(reinterpret_cast<const char*>(&t), sizeof t);
    int excl = 0;
    if (::ioctl(fd, TIOCGEXCL, &excl) == 0)
        s.exclusive = excl;
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) == 0)
        s.modemBits = bits;
    else
        s.modemErrno = errno;
    return s;
}

int runAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // args and envp point into the strings of argv and env, so neither may change before the
    // spawn. Both lists end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    // The empty case is tested first, since args[0] would then be the null end marker.
    if (argv.empty() || posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> asNobody(std::vector<std::string> argv)
{
    std::vector<std::string> run{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    run.insert(run.end(), argv.begin(), argv.end());
    return run;
}

std::unique_ptr<PortHolder> holdFileLock(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    // Without LOCK_NB this waits for as long as another process holds the lock.
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return nullptr;
    }
    // The child needs its copy before the close below; closing first would drop the lock.
    auto holder = std::make_unique<PortHolder>(fd);
    ::close(fd);  // the lock belongs to the open file, which the holder shares
    return holder->ok() ? std::move(holder) : nullptr;
}
