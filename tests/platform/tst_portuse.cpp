// Who uses a pseudo-terminal, seen from here: a process of our own devpts instance holding our
// slave is a rival user, the holder of its master is the far end, and a process inside another
// devpts instance (a container, a sandbox) holding its own /dev/pts/N with our number is a
// stranger to our line. Also the reason in words that the port watch and the front ends show.
//
// The stranger is this test program started again in a mount namespace of its own, with a new
// devpts instance mounted over /dev/pts, as a container has it.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PortHolder.h"
#include "PortUse.h"
#include "Pty.h"
#include "SerialPort.h"

extern char** environ;

namespace {

constexpr const char* kForeignPtyEnv = "KR_TEST_FOREIGN_PTY";

// Exit codes of the stranger when it cannot set itself up; the test skips on these.
constexpr int kNoNamespace = 10;
constexpr int kNoDevpts = 11;
constexpr int kNoSuchNumber = 12;

// The stranger: in a new mount namespace with a devpts instance of its own on /dev/pts, it takes
// pseudo-terminals until it has number `index`, and a child of it holds that slave (not its
// master, which stays with the parent, as a terminal emulator and its shell share them). Says
// "ready" on standard output and waits to be killed; the child dies with it.
int holdForeignPty(int index)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kNoNamespace;
    if (::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0)
        return kNoDevpts;
    int master = -1;
    for (int taken = 0; taken <= index && taken < 900; ++taken) {
        const int fd = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
        unsigned number = 0;
        if (fd < 0 || ::ioctl(fd, TIOCGPTN, &number) != 0)
            return kNoSuchNumber;
        if (int(number) == index) {
            master = fd;
            break;
        }
    }
    int unlock = 0;
    if (master < 0 || ::ioctl(master, TIOCSPTLCK, &unlock) != 0)
        return kNoSuchNumber;
    const std::string slavePath = "/dev/pts/" + std::to_string(index);
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return kNoSuchNumber;
    const pid_t parent = ::getpid();
    if (::fork() == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        ::close(master);
        if (::write(1, "ready\n", 6) != 6)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(slave);
    for (;;)
        ::pause();
}

// The stranger, started and ended by the test.
class ForeignPtyHolder {
public:
    explicit ForeignPtyHolder(int index)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = QCoreApplication::applicationFilePath().toStdString();
        std::vector<std::string> env{std::string(kForeignPtyEnv) + "=" + std::to_string(index)};
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_ready = m_pid > 0 && readReady(out[0]);
        ::close(out[0]);
        if (!m_ready)
            reap();
    }
    ~ForeignPtyHolder()
    {
        if (m_pid > 0 && m_status < 0) {
            ::kill(m_pid, SIGKILL);
            reap();
        }
    }
    bool ready() const { return m_ready; }
    // Why it did not get ready: one of the exit codes above, or -1.
    int exitCode() const { return m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

private:
    static bool readReady(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        char buf[8] = {};
        return ::poll(&p, 1, 10000) == 1 && ::read(fd, buf, sizeof buf) == 6 &&
               std::string(buf, 5) == "ready";
    }
    void reap()
    {
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_t m_pid = 0;
    int m_status = -1;
    bool m_ready = false;
};

// Points the lock folders and console lists at files of the test's own for as long as it lives.
struct GuardFiles {
    QTemporaryDir dir;
    GuardFiles()
    {
        QDir().mkpath(dir.filePath("lock"));
        qputenv("KEYREG_LOCK_DIRS", QFile::encodeName(dir.filePath("lock")));
        qputenv("KEYREG_CONSOLE_ACTIVE", QFile::encodeName(dir.filePath("active")));
        qputenv("KEYREG_CONSOLES", QFile::encodeName(dir.filePath("consoles")));
    }
    ~GuardFiles()
    {
        for (const char* name : {"KEYREG_LOCK_DIRS", "KEYREG_CONSOLE_ACTIVE", "KEYREG_CONSOLES"})
            qunsetenv(name);
    }
    bool put(const QString& name, const QByteArray& content)
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }
};

}  // namespace

class TestPortUse : public QObject {
    Q_OBJECT

private slots:
    void holderOfOurPty_data();
    void holderOfOurPty();
    void descriptorOfAGonePtyHoldsNoNewOne();
    void reasonInWords_data();
    void reasonInWords();
};

void TestPortUse::holderOfOurPty_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<bool>("inUse");
    QTest::newRow("a process of our devpts instance") << "ours" << true;
    QTest::newRow("the far end, holding the master too") << "far end" << false;
    QTest::newRow("a process of another devpts instance, its own pts with our number") << "foreign" << false;
}

void TestPortUse::holderOfOurPty()
{
    QFETCH(QString, who);
    QFETCH(bool, inUse);
    modulesim::Pty pty(false);
    QVERIFY(pty.ok());
    const std::string slave = pty.slavePath();
    const int index = platform::ptyIndexOf(slave);
    QVERIFY(index >= 0);

    std::unique_ptr<PortHolder> holder;
    std::unique_ptr<ForeignPtyHolder> foreign;
    int slaveFd = -1;
    if (who == "foreign") {
        foreign = std::make_unique<ForeignPtyHolder>(index);
        if (!foreign->ready()) {
            if (foreign->exitCode() == kNoNamespace || foreign->exitCode() == kNoDevpts)
                QSKIP("no mount namespace with a devpts instance of its own here");
            QFAIL(qPrintable(
                QString("the stranger did not get pts %1: exit %2").arg(index).arg(foreign->exitCode())));
        }
    } else {
        slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(slaveFd >= 0);
        holder = std::make_unique<PortHolder>(slaveFd, who == "far end" ? pty.masterFd() : -1);
        QVERIFY(holder->ok());
    }

    struct stat st {};
    QVERIFY(::stat(slave.c_str(), &st) == 0);
    const platform::PortUseScan scan = platform::PortUseScan::take();
    const std::optional<platform::PortUser> user = scan.holderOf(st.st_rdev, st.st_dev, index);
    QCOMPARE(user.has_value(), inUse);
    if (holder && inUse)
        QCOMPARE(user->pid, holder->pid());
    platform::SerialError error;
    QCOMPARE(platform::SerialPort::check(slave, &error), !inUse);
    if (inUse)
        QCOMPARE(int(error.reason), int(platform::PortRefusal::InUse));
    if (slaveFd >= 0)
        ::close(slaveFd);
}

// A program still holding the slave of a pseudo-terminal whose master has gone holds a node that
// no longer exists; the next pseudo-terminal given the same number is not in its use.
void TestPortUse::descriptorOfAGonePtyHoldsNoNewOne()
{
    auto pty = std::make_unique<modulesim::Pty>(false);
    QVERIFY(pty->ok());
    const std::string slave = pty->slavePath();
    const int index = platform::ptyIndexOf(slave);
    QVERIFY(index >= 0);
    const int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(slaveFd >= 0);
    PortHolder holder(slaveFd, -1);
    QVERIFY(holder.ok());
    ::close(slaveFd);
    struct stat st {};
    QVERIFY(::stat(slave.c_str(), &st) == 0);
    pty.reset();  // the master goes, and with it the node
    QVERIFY(::access(slave.c_str(), F_OK) != 0);
    const platform::PortUseScan scan = platform::PortUseScan::take();
    const std::optional<platform::PortUser> user = scan.holderOf(st.st_rdev, st.st_dev, index);
    QVERIFY2(!user || user->pid != holder.pid(), "the holder of the gone node counted as the port's user");
}

void TestPortUse::reasonInWords_data()
{
    QTest::addColumn<QString>("claim");
    QTest::addColumn<QString>("expected");  // %1 the holder's pid, %2 the lock folder, %3 the pty's name
    QTest::newRow("nobody") << ""
                            << "";
    QTest::newRow("a process holds it") << "open"
                                        << "in use by sleep (pid %1)";
    QTest::newRow("a live lock file") << "lock"
                                      << "in use by sleep (pid %1), lock file %2/LCK..pts_%3";
    QTest::newRow("the kernel's console") << "console"
                                          << "the system console";
}

void TestPortUse::reasonInWords()
{
    QFETCH(QString, claim);
    QFETCH(QString, expected);
    GuardFiles guard;
    modulesim::Pty pty(false);
    QVERIFY(pty.ok());
    const std::string slave = pty.slavePath();
    const int index = platform::ptyIndexOf(slave);
    const int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(slaveFd >= 0);
    std::unique_ptr<PortHolder> holder;
    if (claim == "open")
        holder = std::make_unique<PortHolder>(slaveFd);
    else
        holder = std::make_unique<PortHolder>();  // holds nothing; its pid goes into the lock file
    QVERIFY(holder->ok());
    if (claim == "lock")
        QVERIFY(guard.put(QString("lock/LCK..pts_%1").arg(index),
                          QByteArray::number(holder->pid()).rightJustified(10) + "\n"));
    if (claim == "console")
        QVERIFY(guard.put("active", QString("tty0 pts%1\n").arg(index).toLatin1()));
    const QString text = QString::fromStdString(platform::describePortUse(slave));
    expected.replace("%1", QString::number(holder->pid()))
        .replace("%2", guard.dir.filePath("lock"))
        .replace("%3", QString::number(index));
    QCOMPARE(text, expected);
    ::close(slaveFd);
}

int main(int argc, char** argv)
{
    if (const char* index = std::getenv(kForeignPtyEnv))
        return holdForeignPty(std::atoi(index));
    QCoreApplication app(argc, argv);
    TestPortUse test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portuse.moc"
