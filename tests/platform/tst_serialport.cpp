// The serial port on real pseudo-terminals: exclusive opening, line settings as the kernel
// reports them back, bytes both ways, the queued count, hang-up as a sticky I/O error, and
// status() polled from a second thread while the first reads; the low-latency request of a USB
// adapter's driver, through a driver of the test's own (a pty has no serial information).

#include "SerialLine.h"
#include "SerialPort.h"
#include "PortHolder.h"
#include "PortUse.h"
#include "Pty.h"
#include "Tick.h"

#include <grp.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::SerialError;
using platform::SerialPort;

namespace {

// Reads until `count` bytes are in or timeoutMs passes, waiting in poll() between reads.
std::vector<uint8_t> readBytes(SerialPort& port, size_t count, int timeoutMs = 5000)
{
    std::vector<uint8_t> got;
    const uint32_t start = platform::tickCount();
    while (got.size() < count) {
        const uint32_t elapsed = platform::tickCount() - start;
        if (elapsed >= uint32_t(timeoutMs))
            break;
        if (!port.waitForInput(int(uint32_t(timeoutMs) - elapsed), -1))
            continue;
        uint8_t buf[512];
        const long n = port.readQueued(buf, std::min(sizeof buf, count - got.size()));
        if (n < 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// Points the lock folders and console lists at files of a test's own for as long as it lives.
struct GuardFixture {
    QTemporaryDir dir;
    GuardFixture()
    {
        QDir().mkpath(dir.filePath("lock"));
        qputenv("KEYREG_LOCK_DIRS", QFile::encodeName(dir.filePath("nothing") + ":" + dir.filePath("lock")));
        qputenv("KEYREG_CONSOLE_ACTIVE", QFile::encodeName(dir.filePath("active")));
        qputenv("KEYREG_CONSOLES", QFile::encodeName(dir.filePath("consoles")));
    }
    ~GuardFixture()
    {
        for (const char* name : {"KEYREG_LOCK_DIRS", "KEYREG_CONSOLE_ACTIVE", "KEYREG_CONSOLES"})
            qunsetenv(name);
    }
    void put(const QString& name, const QByteArray& content)
    {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};

// The lock-file name the lock libraries use for a device: LCK..pts_5 for /dev/pts/5.
QString lockNameOf(const std::string& device)
{
    return "LCK.." + QString::fromStdString(device.substr(5)).replace('/', '_');
}

constexpr int kLowLatency = int(ASYNC_LOW_LATENCY);

// A driver's serial information as an FTDI or a UART driver keeps it, with every call recorded.
// getError/setError make TIOCGSERIAL or TIOCSSERIAL fail as drivers without it, or refusing
// it, do; keepFlag false takes TIOCSSERIAL but keeps the flag as it was (a driver ignoring it).
struct FakeSerialDriver {
    struct Call {
        int fd;
        unsigned long request;
        int flags;      // the flags handed in (TIOCSSERIAL) or out (TIOCGSERIAL)
        bool fdIsOpen;  // made on a descriptor that was still open
    };
    serial_struct info{};
    int getError = 0;
    int setError = 0;
    bool keepFlag = true;
    std::vector<Call> calls;

    FakeSerialDriver()
    {
        info.type = PORT_16550A;
        info.flags = ASYNC_SKIP_TEST | ASYNC_SPD_CUST;
        info.baud_base = 24000000;
        info.custom_divisor = 1250;
        info.close_delay = 50;
        info.closing_wait = 3000;
        info.xmit_fifo_size = 64;
        platform::setSerialInfoCallForTests(
            [this](int fd, unsigned long request, serial_struct* s) { return call(fd, request, s); });
    }
    ~FakeSerialDriver() { platform::setSerialInfoCallForTests(nullptr); }

    int call(int fd, unsigned long request, serial_struct* s)
    {
        const int fail = request == TIOCGSERIAL ? getError : request == TIOCSSERIAL ? setError : EINVAL;
        calls.push_back(
            {fd, request, request == TIOCSSERIAL ? s->flags : info.flags, ::fcntl(fd, F_GETFD) != -1});
        if (fail != 0) {
            errno = fail;
            return -1;
        }
        if (request == TIOCGSERIAL) {
            *s = info;
        } else {
            const int low = info.flags & kLowLatency;
            info = *s;
            if (!keepFlag)
                info.flags = (info.flags & ~kLowLatency) | low;
        }
        return 0;
    }
    std::vector<int> setsFrom(size_t first) const
    {
        std::vector<int> flags;
        for (size_t i = first; i < calls.size(); ++i) {
            if (calls[i].request == TIOCSSERIAL)
                flags.push_back(calls[i].flags);
        }
        return flags;
    }
};

bool sameSerialInfo(const serial_struct& a, const serial_struct& b)
{
    return a.type == b.type && a.flags == b.flags && a.baud_base == b.baud_base &&
           a.custom_divisor == b.custom_divisor && a.close_delay == b.close_delay &&
           a.closing_wait == b.closing_wait && a.xmit_fifo_size == b.xmit_fifo_size;
}

std::vector<uint8_t> allByteValues()
{
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i)
        v[size_t(i)] = uint8_t(i);
    return v;
}

}  // namespace

class TstSerialPort : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::string m_links;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_links = m_dir.filePath("ports").toStdString();
        qputenv("KEYREG_PORT_DIR", QByteArray::fromStdString(m_links));
        QVERIFY(QDir().mkpath(QString::fromStdString(m_links)));
    }

    // COM7 was linked to a pseudo-terminal whose program has gone; the kernel has handed its
    // number to someone else since. Every open goes by the link's age: the stranger's terminal
    // is not touched, while a link made anew for it opens.
    void linkOlderThanItsPtyIsRefused_data()
    {
        QTest::addColumn<bool>("linkedAnew");
        QTest::newRow("stale link") << false;
        QTest::newRow("link made anew") << true;
    }
    void linkOlderThanItsPtyIsRefused()
    {
        QFETCH(bool, linkedAnew);
        auto gone = std::make_unique<modulesim::Pty>(false);
        QVERIFY(gone->ok());
        const std::string number = gone->slavePath();
        const std::string com7 = m_links + "/COM7";
        ::unlink(com7.c_str());
        QCOMPARE(::symlink(number.c_str(), com7.c_str()), 0);
        gone.reset();      // the number is free again; the link stays
        QTest::qWait(80);  // past the rule's leeway for two filesystems' clocks
        std::vector<std::unique_ptr<modulesim::Pty>> others;
        std::unique_ptr<modulesim::Pty> stranger;
        for (int i = 0; i < 32 && !stranger; ++i) {
            auto pty = std::make_unique<modulesim::Pty>(false);
            QVERIFY(pty->ok());
            (pty->slavePath() == number ? stranger : others.emplace_back()) = std::move(pty);
        }
        if (!stranger)
            QSKIP("another program took the pseudo-terminal number first");
        if (linkedAnew) {
            ::unlink(com7.c_str());
            QCOMPARE(::symlink(number.c_str(), com7.c_str()), 0);
        }
        const int probe = ::open(number.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(probe >= 0);
        const TtyState before = ttyState(probe);

        SerialError checked, err;
        QCOMPARE(SerialPort::check("COM7", &checked), linkedAnew);
        auto port = SerialPort::open("COM7", &err);
        QCOMPARE(bool(port), linkedAnew);
        if (!linkedAnew) {
            QCOMPARE(int(err.reason), int(platform::PortRefusal::StaleLink));
            QCOMPARE(int(checked.reason), int(platform::PortRefusal::StaleLink));
            QCOMPARE(err.link, com7);
            QVERIFY(platform::describePortError(err).find("another program's pseudo-terminal") !=
                    std::string::npos);
            QVERIFY(ttyState(probe) == before);  // not set raw, no exclusive flag
        }
        port.reset();
        ::close(probe);
        ::unlink(com7.c_str());
    }

    void opensExclusively()
    {
        modulesim::Pty pty;
        QVERIFY(pty.ok());
        QVERIFY(pty.linkAs(m_links, "COM3"));
        SerialError err;
        auto port = SerialPort::open("COM3", &err);
        QVERIFY2(port, err.what.c_str());
        QCOMPARE(port->devicePath(), pty.slavePath());
        // Non-blocking for good: reads never wait and writes wait with a deadline.
        QCOMPARE(::fcntl(port->fd(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
        QVERIFY(::fcntl(port->fd(), F_GETFD) & FD_CLOEXEC);
        int excl = 0;
        QVERIFY(::ioctl(port->fd(), TIOCGEXCL, &excl) == 0);
        QCOMPARE(excl, 1);
        QVERIFY(port->clearDtr());  // a pty has no modem lines: that counts as done
        QVERIFY(port->clearRts());

        // A second opening fails while the first holds the port, whoever runs the test.
        SerialError second;
        QVERIFY(!SerialPort::open("COM3", &second));
        QCOMPARE(second.what, std::string("in use"));
        QVERIFY(!SerialPort::open(pty.slavePath()));
        const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (other >= 0) {  // root gets past TIOCEXCL; flock still stops it
            QVERIFY(::flock(other, LOCK_EX | LOCK_NB) != 0);
            ::close(other);
        }

        port.reset();
        const int after = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(after >= 0);
        QVERIFY(::ioctl(after, TIOCGEXCL, &excl) == 0);
        ::close(after);
        QCOMPARE(excl, 0);  // close cleared TIOCEXCL
        auto again = SerialPort::open("\\\\.\\COM3", &err);
        QVERIFY2(again, err.what.c_str());
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("what");
        QTest::newRow("unknown name") << "COM0"
                                      << "no such device";
        QTest::newRow("missing path") << "/nonexistent/ttyX"
                                      << "no such device";
        QTest::newRow("dangling link") << "COM8"
                                       << "no such device";
        QTest::newRow("regular file") << "COM9"
                                      << "not a tty";
        QTest::newRow("folder") << QString::fromStdString(m_links) << "cannot open";
    }
    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, what);
        const QString links = QString::fromStdString(m_links);
        QFile::remove(links + "/COM8");
        QFile::remove(links + "/COM9");
        QVERIFY(QFile::link(links + "/nothing-here", links + "/COM8"));
        QFile plain(m_dir.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(QFile::link(plain.fileName(), links + "/COM9"));

        SerialError err;
        QVERIFY(!SerialPort::open(name.toStdString(), &err));
        QCOMPARE(QString::fromStdString(err.what), what);
        QVERIFY(err.osError != 0);
    }

    // Another program's hold on a pty, set up per row, then an open attempt. Whatever the
    // outcome, the holder's termios, exclusive flag and modem lines are as they were.
    void portInUseIsLeftAlone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("checkSees");  // check(), which opens nothing, refuses it too
        const int inUse = int(platform::PortRefusal::InUse);
        const int console = int(platform::PortRefusal::Console);
        const int none = int(platform::PortRefusal::None);
        QTest::newRow("plain open by another process") << "held" << false << inUse << true;
        QTest::newRow("another process with TIOCEXCL") << "held+excl" << false << inUse << true;
        QTest::newRow("TIOCEXCL alone") << "excl" << false << inUse << false;
        QTest::newRow("live LCK.. file (ASCII pid)") << "lock" << false << inUse << true;
        QTest::newRow("live LCK.. file (binary pid)") << "binary lock" << false << inUse << true;
        QTest::newRow("console: active list") << "active" << false << console << true;
        QTest::newRow("console: /proc/consoles number") << "consoles" << false << console << true;
        QTest::newRow("stale LCK.. file") << "stale lock" << true << none << false;
        QTest::newRow("far end holds master and slave") << "far end" << true << none << false;
        QTest::newRow("console lists naming others") << "other consoles" << true << none << false;
    }
    void portInUseIsLeftAlone()
    {
        QFETCH(QString, how);
        QFETCH(bool, opens);
        QFETCH(int, reason);
        QFETCH(bool, checkSees);
        GuardFixture guard;
        modulesim::Pty pty;
        QVERIFY(pty.ok());
        const std::string slave = pty.slavePath();
        // The test's own look at the port; our own process never counts as another user.
        const int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(probe >= 0);
        // Cooked, 9600 7E2: nothing like what keyreg would set.
        platform::LineSettings theirs{9600, 7, 2, platform::Parity::Even};
        QVERIFY(platform::applyLineSettingsTo(probe, theirs));
        termios2 t{};
        QVERIFY(platform::readTermios2(probe, t));
        t.c_lflag |= ICANON | ECHO;
        QVERIFY(::ioctl(probe, TCSETS2, &t) == 0);

        struct stat st {};
        QVERIFY(::stat(slave.c_str(), &st) == 0);
        const int index = platform::ptyIndexOf(slave);
        QVERIFY(index >= 0);
        std::unique_ptr<PortHolder> holder;
        const int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(slaveFd >= 0);
        if (how == "held" || how == "held+excl") {
            holder = std::make_unique<PortHolder>(slaveFd);
        } else if (how == "far end") {
            holder = std::make_unique<PortHolder>(slaveFd, pty.masterFd());
        } else if (how == "lock" || how == "stale lock") {
            holder = std::make_unique<PortHolder>();
            QVERIFY(holder->ok());
            const int pid = holder->pid();
            if (how == "stale lock")
                holder->end();
            guard.put("lock/" + lockNameOf(slave), QString::asprintf("%10d\n", pid).toLatin1());
        } else if (how == "binary lock") {
            holder = std::make_unique<PortHolder>();
            const int pid = holder->pid();
            guard.put("lock/" + lockNameOf(slave),
                      QByteArray(reinterpret_cast<const char*>(&pid), sizeof pid));
        } else if (how == "active") {
            guard.put("active", QString("tty0 pts%1\n").arg(index).toLatin1());
        } else if (how == "consoles") {
            guard.put("consoles", QString("ttyS0                -W- (EC  p a)    %1:%2\n")
                                      .arg(major(st.st_rdev))
                                      .arg(minor(st.st_rdev))
                                      .toLatin1());
        } else if (how == "other consoles") {
            guard.put("active", QString("tty0 ttyS0 pts%1\n").arg(index + 1).toLatin1());
            guard.put(
                "consoles",
                "ttyS0                -W- (EC  p a)    4:64\ntty0                 -WU (E  p  )    4:1\n");
        }
        ::close(slaveFd);
        if (holder)
            QVERIFY(holder->ok());
        if (how.contains("excl"))
            QVERIFY(::ioctl(probe, TIOCEXCL) == 0);
        const TtyState before = ttyState(probe);

        SerialError checked;
        QCOMPARE(SerialPort::check(slave, &checked), !checkSees);
        SerialError err;
        auto port = SerialPort::open(slave, &err);
        QCOMPARE(bool(port), opens);
        QCOMPARE(int(err.reason), reason);
        if (checkSees)
            QCOMPARE(int(checked.reason), reason);
        if (!opens) {
            QCOMPARE(err.device, slave);
            QVERIFY(!platform::describePortError(err).empty());
        }
        if (how.startsWith("held")) {
            QCOMPARE(err.holderPid, holder->pid());
            QCOMPARE(err.holder, std::string("sleep"));
        } else if (how.contains("lock") && !opens) {
            QCOMPARE(err.holderPid, holder->pid());
            QCOMPARE(QString::fromStdString(err.lockFile), guard.dir.filePath("lock/" + lockNameOf(slave)));
        } else if (how == "excl") {
            QCOMPARE(err.holderPid, 0);  // nobody to be seen: the flag alone says it
        }
        port.reset();
        const TtyState after = ttyState(probe);
        ::close(probe);
        QVERIFY(after == before);
    }

    void describesTheReason_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("text");
        using R = platform::PortRefusal;
        QTest::newRow("unknown name") << int(R::NoDevice) << "No such device: the name stands for no port";
        QTest::newRow("missing node") << int(R::NoDevice) << "No such device\nDevice: /dev/ttyUSB3";
        QTest::newRow("no UART") << int(R::NoUart)
                                 << "No such device: no UART behind this port\nDevice: /dev/ttyUSB3";
        QTest::newRow("permission")
            << int(R::PermissionDenied)
            << "Permission denied: the device belongs to root and the group dialout (crw-rw----); add your "
               "user to the group: sudo adduser $USER dialout, then log in again\nDevice: /dev/ttyUSB3";
        QTest::newRow("exclusive flag left behind")
            << int(R::InUse) << "Locked for exclusive use; plug the module in again\nDevice: /dev/ttyUSB3";
        QTest::newRow("stale link") << int(R::StaleLink)
                                    << "/dev/ttyUSB3 is another program's pseudo-terminal now: the link "
                                       "/p/COM3 is older than it; make the link anew\nDevice: /dev/ttyUSB3";
        QTest::newRow("in use, holder seen")
            << int(R::InUse) << "In use by minicom (pid 4242)\nDevice: /dev/ttyUSB3";
        QTest::newRow("in use, lock file")
            << int(R::InUse)
            << "In use by minicom (pid 4242), lock file /run/lock/LCK..ttyUSB3\nDevice: /dev/ttyUSB3";
        QTest::newRow("in use, holder unseen")
            << int(R::InUse) << "In use by another program\nDevice: /dev/ttyUSB3";
        QTest::newRow("console") << int(R::Console) << "System console\nDevice: /dev/ttyUSB3";
    }
    void describesTheReason()
    {
        QFETCH(int, reason);
        QFETCH(QString, text);
        SerialError e;
        e.reason = platform::PortRefusal(reason);
        if (!QString(QTest::currentDataTag()).startsWith("unknown"))
            e.device = "/dev/ttyUSB3";
        if (e.reason == platform::PortRefusal::PermissionDenied) {
            e.owner = "root";
            e.group = "dialout";
            e.mode = "crw-rw----";
        }
        if (QString(QTest::currentDataTag()).startsWith("exclusive"))
            e.exclusiveFlag = true;
        if (e.reason == platform::PortRefusal::StaleLink)
            e.link = "/p/COM3";
        if (QString(QTest::currentDataTag()).contains("seen") &&
            !QString(QTest::currentDataTag()).contains("unseen")) {
            e.holderPid = 4242;
            e.holder = "minicom";
        }
        if (QString(QTest::currentDataTag()).contains("lock")) {
            e.holderPid = 4242;
            e.holder = "minicom";
            e.lockFile = "/run/lock/LCK..ttyUSB3";
        }
        QCOMPARE(QString::fromStdString(platform::describePortError(e)), text);
    }

    // A search takes one look at /proc for all its ports: a holder that appears after the look
    // is not seen until the next one.
    void scopedScanIsReused()
    {
        GuardFixture guard;
        modulesim::Pty pty;
        QVERIFY(pty.ok());
        const int slaveFd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(slaveFd >= 0);
        {
            const platform::ScopedPortUseScan scope;
            PortHolder holder(slaveFd);
            QVERIFY(holder.ok());
            QVERIFY(SerialPort::check(pty.slavePath()));
            {
                const platform::ScopedPortUseScan inner;
                QVERIFY(!SerialPort::check(pty.slavePath()));
            }
            QVERIFY(SerialPort::check(pty.slavePath()));
        }
        ::close(slaveFd);
    }

    // Run as root, this starts itself again as an unprivileged user on a pty that only root may
    // open; that second run checks the reason.
    void permissionDeniedNamesTheGroup()
    {
        const QByteArray child = qgetenv("KR_TEST_DENIED_PTY");
        if (!child.isEmpty()) {
            SerialError err;
            QVERIFY(!SerialPort::open(child.toStdString(), &err));
            QCOMPARE(int(err.reason), int(platform::PortRefusal::PermissionDenied));
            QCOMPARE(err.group, qgetenv("KR_TEST_DENIED_GROUP").toStdString());
            SerialError checked;
            QVERIFY(!SerialPort::check(child.toStdString(), &checked));
            QCOMPARE(int(checked.reason), int(platform::PortRefusal::PermissionDenied));
            return;
        }
        if (::getuid() != 0)
            QSKIP("needs root to start itself as another user");
        modulesim::Pty pty;
        QVERIFY(pty.ok());
        QVERIFY(::chmod(pty.slavePath().c_str(), 0660) == 0);
        struct stat st {};
        QVERIFY(::stat(pty.slavePath().c_str(), &st) == 0);
        const group* g = ::getgrgid(st.st_gid);
        QVERIFY(g);
        const int code = runAndWait(
            asNobody(
                {QCoreApplication::applicationFilePath().toStdString(), "permissionDeniedNamesTheGroup"}),
            {"KR_TEST_DENIED_PTY=" + pty.slavePath(), std::string("KR_TEST_DENIED_GROUP=") + g->gr_name});
        QCOMPARE(code, 0);
    }

    void ttySWithoutUartDoesNotOpen()
    {
        // Needs a /dev/ttyS<n> that sysfs reports with type 0; not every machine has one.
        for (int n = 0; n < 32; ++n) {
            QFile type(QString("/sys/class/tty/ttyS%1/type").arg(n));
            const QString dev = QString("/dev/ttyS%1").arg(n);
            if (!type.open(QIODevice::ReadOnly) || type.readAll().trimmed() != "0" || !QFile::exists(dev))
                continue;
            SerialError err;
            QVERIFY(!SerialPort::open(dev.toStdString(), &err));
            QCOMPARE(err.what, std::string("no UART"));
            return;
        }
        QSKIP("no /dev/ttyS<n> without a UART here");
    }

    // The driver's flag while the port is open and after it closed, and every TIOCSSERIAL with
    // the flags it carried: the flag is asked for only when it is clear, and only what we set is
    // cleared again, on a fresh read, with every other field as the driver had it.
    void lowLatencyWhileOpen_data()
    {
        QTest::addColumn<int>("getError");
        QTest::addColumn<int>("setError");
        QTest::addColumn<bool>("keepFlag");
        QTest::addColumn<bool>("setBefore");
        QTest::addColumn<bool>("setWhileOpen");
        QTest::addColumn<int>("setsAtOpen");   // TIOCSSERIAL calls while opening
        QTest::addColumn<int>("setsAtClose");  // and while closing
        QTest::newRow("flag clear: set, then cleared") << 0 << 0 << true << false << true << 1 << 1;
        QTest::newRow("flag already set: left alone") << 0 << 0 << true << true << true << 0 << 0;
        QTest::newRow("no serial information (ENOTTY)") << ENOTTY << 0 << true << false << false << 0 << 0;
        QTest::newRow("no serial information (EINVAL)") << EINVAL << 0 << true << false << false << 0 << 0;
        QTest::newRow("change refused (EPERM)") << 0 << EPERM << true << false << false << 1 << 0;
        QTest::newRow("change taken, flag ignored") << 0 << 0 << false << false << false << 1 << 0;
    }
    void lowLatencyWhileOpen()
    {
        QFETCH(int, getError);
        QFETCH(int, setError);
        QFETCH(bool, keepFlag);
        QFETCH(bool, setBefore);
        QFETCH(bool, setWhileOpen);
        QFETCH(int, setsAtOpen);
        QFETCH(int, setsAtClose);
        modulesim::Pty pty;
        QVERIFY(pty.ok());
        FakeSerialDriver driver;
        driver.getError = getError;
        driver.setError = setError;
        driver.keepFlag = keepFlag;
        if (setBefore)
            driver.info.flags |= kLowLatency;
        const serial_struct before = driver.info;

        SerialError err;
        auto port = SerialPort::open(pty.slavePath(), &err);
        QVERIFY2(port, err.what.c_str());  // a refusal never stops the open
        QCOMPARE(err.osError, 0);
        QVERIFY(!driver.calls.empty());
        const int fd = port->fd();
        const std::vector<int> opening = driver.setsFrom(0);
        QCOMPARE(int(opening.size()), setsAtOpen);
        for (int flags : opening)
            QCOMPARE(flags, before.flags | kLowLatency);
        QCOMPARE(bool(driver.info.flags & kLowLatency), setWhileOpen);
        QCOMPARE(driver.info.flags & ~kLowLatency, before.flags & ~kLowLatency);

        // Someone else changes a field of their own while we hold the port; closing keeps it.
        driver.info.closing_wait = 1500;
        serial_struct expected = before;
        expected.closing_wait = 1500;
        const size_t openCalls = driver.calls.size();
        QVERIFY(pty.write(std::string("ok")));
        QCOMPARE(readBytes(*port, 2), (std::vector<uint8_t>{'o', 'k'}));
        QCOMPARE(driver.calls.size(), openCalls);  // reading and writing leave the driver alone
        port.reset();
        const std::vector<int> closing = driver.setsFrom(openCalls);
        QCOMPARE(int(closing.size()), setsAtClose);
        for (int flags : closing)
            QCOMPARE(flags, expected.flags & ~kLowLatency);
        QVERIFY(sameSerialInfo(driver.info, expected));
        for (const FakeSerialDriver::Call& c : driver.calls) {
            QCOMPARE(c.fd, fd);
            QVERIFY(c.fdIsOpen);  // closing puts the flag back before the descriptor goes
        }
    }

    // Each opening asks again; a port closed and opened again ends as it began.
    void lowLatencyAgainOnReopen()
    {
        modulesim::Pty pty;
        QVERIFY(pty.ok());
        FakeSerialDriver driver;
        const serial_struct before = driver.info;
        for (int round = 0; round < 2; ++round) {
            const size_t from = driver.calls.size();
            auto port = SerialPort::open(pty.slavePath());
            QVERIFY(port);
            QVERIFY(driver.info.flags & kLowLatency);
            QCOMPARE(driver.setsFrom(from), std::vector<int>{before.flags | kLowLatency});
            port.reset();
            QVERIFY(sameSerialInfo(driver.info, before));
            QCOMPARE(driver.setsFrom(from), (std::vector<int>{before.flags | kLowLatency, before.flags}));
        }
    }

    // Without a driver of the test's own, a pty answers TIOCGSERIAL with ENOTTY and opens as
    // always.
    void ptyHasNoSerialInformation()
    {
        modulesim::Pty pty;
        QVERIFY(pty.ok());
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        serial_struct info{};
        QCOMPARE(::ioctl(port->fd(), TIOCGSERIAL, &info), -1);
        QCOMPARE(errno, ENOTTY);
        QVERIFY(port->writeAll(reinterpret_cast<const uint8_t*>("x"), 1));
        QCOMPARE(pty.read(5000, 1), std::vector<uint8_t>{'x'});
    }

    void speedsReadBack_data()
    {
        QTest::addColumn<uint>("baud");
        for (uint b : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 76800u, 96000u, 115200u})
            QTest::newRow(qPrintable(QString::number(b))) << b;
    }
    void speedsReadBack()
    {
        QFETCH(uint, baud);
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        platform::LineSettings s;
        s.baudRate = baud;
        s.dataBits = 7;
        s.stopBits = 2;
        s.parity = platform::Parity::Even;
        QVERIFY(port->applyLineSettings(s));

        platform::LineSettings back;
        QVERIFY(port->readLineSettings(back));
        QCOMPARE(back.baudRate, baud);
        QCOMPARE(back.stopBits, 2);
        // A pty keeps 8 bits and no parity whatever it is asked; the read-back says so.
        QCOMPARE(back.dataBits, 8);
        QCOMPARE(back.parity, platform::Parity::None);

        // What the kernel holds, asked on a descriptor of our own.
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        termios2 t{};
        const bool got = platform::readTermios2(fd, t);
        ::close(fd);
        QVERIFY(got);
        QCOMPARE(t.c_ospeed, speed_t(baud));
        QCOMPARE(t.c_cflag & (HUPCL | CRTSCTS), tcflag_t(0));
        QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
        QCOMPARE(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
        QCOMPARE(int(t.c_cc[VMIN]), 1);
    }

    void bytesBothWays()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->applyLineSettings(platform::LineSettings{}));
        const std::vector<uint8_t> all = allByteValues();

        QVERIFY(port->writeAll(all.data(), all.size()));
        QCOMPARE(pty.read(5000, all.size()), all);

        QVERIFY(pty.write(all));
        QCOMPARE(readBytes(*port, all.size()), all);
    }

    // A far end that never reads: the kernel's buffer fills and the write gives up after its
    // deadline with kCommTxFull instead of blocking; the port stays usable, and the next frame
    // goes out once the far end reads again.
    void writeGivesUpAtTheDeadline()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->applyLineSettings(platform::LineSettings{}));
        const std::vector<uint8_t> big(256 * 1024, 'x');
        uint32_t errors = 0;
        const uint32_t start = platform::tickCount();
        QVERIFY(!port->writeAll(big.data(), big.size(), 300, &errors));
        const uint32_t took = platform::tickCount() - start;
        QCOMPARE(errors, platform::kCommTxFull);
        QVERIFY2(took >= 290 && took < 30000, qPrintable(QString::number(took)));
        QVERIFY(!port->hungUp());

        const std::vector<uint8_t> drained = pty.read(500);
        QVERIFY(drained.size() < big.size());
        const uint8_t q[] = {'Q', '\r', '\n'};
        errors = 0;
        QVERIFY(port->writeAll(q, sizeof q, 1000, &errors));
        QCOMPARE(errors, 0u);
        const std::vector<uint8_t> got = pty.read(5000, 3);
        QCOMPARE(std::string(got.begin(), got.end()), std::string("Q\r\n"));
    }

    void emptyWriteSendsNothing()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->writeAll(nullptr, 0));
        const uint8_t z = 'Z';
        QVERIFY(port->writeAll(&z, 1));
        QCOMPARE(pty.read(5000, 1), std::vector<uint8_t>{'Z'});
    }

    void statusCountsQueuedInput()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->applyLineSettings(platform::LineSettings{}));
        uint8_t buf[16];
        QCOMPARE(port->readQueued(buf, sizeof buf), 0L);  // nothing there: returns, never waits
        QCOMPARE(port->status().inQueue, 0u);

        QVERIFY(pty.write(std::string("OK\r\n\x06", 5)));
        QVERIFY(port->waitForInput(5000, -1));  // the pty hands input over through a work queue
        QTRY_COMPARE_WITH_TIMEOUT(port->status().inQueue, 5u, 5000);
        QCOMPARE(port->status().errors, 0u);  // a pty has no icount: no error bits
        QCOMPARE(readBytes(*port, 5), (std::vector<uint8_t>{'O', 'K', '\r', '\n', 0x06}));
        QCOMPARE(port->status().inQueue, 0u);
    }

    void hangUpIsStickyIoError()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(pty.write(std::string("abc")));
        QVERIFY(port->waitForInput(5000, -1));
        QVERIFY(!port->hungUp());

        pty.hangUp();
        for (int i = 0; i < 3; ++i) {
            const platform::CommStatus st = port->status();
            QCOMPARE(st.errors, platform::kCommIoError);
            QCOMPARE(st.inQueue, 0u);
        }
        QVERIFY(port->hungUp());
        uint8_t b;
        QCOMPARE(port->readQueued(&b, 1), -1L);
        const uint8_t q = 'Q';
        QVERIFY(!port->writeAll(&q, 1));
        QVERIFY(port->waitForInput(0, -1));
        QCOMPARE(port->status().errors, platform::kCommIoError);
    }

    // The far end's last bytes come just before its hang-up: poll() may report the hang-up
    // while the driver still holds them. They are read, and only then does the read fail.
    void bytesBeforeAHangUpAreStillRead()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->applyLineSettings(platform::LineSettings{}));
        QVERIFY(pty.write(std::string("\x06")));
        QTRY_COMPARE_WITH_TIMEOUT(port->status().inQueue, 1u, 5000);
        port->noteHangUpForTests();
        QCOMPARE(port->status().errors, platform::kCommIoError);
        uint8_t b[4] = {};
        QCOMPARE(port->readQueued(b, sizeof b), 1L);
        QCOMPARE(b[0], uint8_t(0x06));
        pty.hangUp();
        QCOMPARE(port->readQueued(b, sizeof b), -1L);
    }

    void waitWithoutInputEndsOnlyOnAHangUp()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(pty.write(std::string("abc")));
        QTRY_COMPARE_WITH_TIMEOUT(port->status().inQueue, 3u, 5000);
        QVERIFY(port->waitForInput(0, -1));
        QVERIFY(!port->waitForInput(50, -1, false));  // queued input does not end it
        pty.hangUp();
        QVERIFY(port->waitForInput(5000, -1, false));
        QCOMPARE(port->status().errors, platform::kCommIoError);
    }

    void readFailureMarksHangUp()
    {
        // The reading side may see the hang-up first; status() must say so from then on.
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        pty.hangUp();
        uint8_t b;
        QCOMPARE(port->readQueued(&b, 1), -1L);
        QCOMPARE(port->status().errors, platform::kCommIoError);
    }

    void wakeDescriptorEndsTheWait()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(!port->waitForInput(20, -1));  // silence: time-out

        const int wake = ::eventfd(0, EFD_CLOEXEC);
        QVERIFY(wake >= 0);
        std::thread waker([wake] {
            const uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        });
        const uint32_t start = platform::tickCount();
        const bool portReady = port->waitForInput(60000, wake);
        const uint32_t took = platform::tickCount() - start;
        waker.join();
        ::close(wake);
        QVERIFY(!portReady);  // woken, but the port itself has nothing
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
    }

    void statusFromTwoThreads()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->applyLineSettings(platform::LineSettings{}));
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        QVERIFY(wake >= 0);

        // A receive thread as keyreg runs one: wait, poll the status, stop on an error.
        std::atomic<bool> stop{false};
        std::atomic<bool> sawIoError{false};
        std::atomic<int> polls{0};
        std::thread receiver([&] {
            while (!stop.load()) {
                port->waitForInput(10, wake);
                const platform::CommStatus st = port->status();
                ++polls;
                if (st.errors & platform::kCommIoError) {
                    sawIoError = true;
                    return;
                }
            }
        });

        // Meanwhile this thread polls the status too, and reads what the module sends.
        const std::vector<uint8_t> all = allByteValues();
        std::vector<uint8_t> got;
        for (int round = 0; round < 20; ++round) {
            QVERIFY(pty.write(all));
            port->status();
            const std::vector<uint8_t> part = readBytes(*port, all.size());
            got.insert(got.end(), part.begin(), part.end());
        }
        QCOMPARE(got.size(), all.size() * 20);
        QCOMPARE(std::vector<uint8_t>(got.end() - 256, got.end()), all);

        pty.hangUp();
        const uint32_t start = platform::tickCount();
        while (!sawIoError.load() && platform::tickCount() - start < 10000)
            QTest::qWait(5);
        stop = true;
        receiver.join();
        ::close(wake);
        QVERIFY(sawIoError.load());
        QVERIFY(polls.load() > 0);
        QCOMPARE(port->status().errors, platform::kCommIoError);
    }
};

QTEST_GUILESS_MAIN(TstSerialPort)
#include "tst_serialport.moc"
