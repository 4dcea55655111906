// The port watch: the chain of paths behind a name, udev "add" events matched against it, and
// the watch itself on a temporary port-link folder with a stand-in for the open (a link or its
// target appearing, a busy port tried again until it opens, the lost node itself never taken for
// the port coming back), and on real pseudo-terminals: a number handed out anew to another
// program is not the port, a port held by another program is waited for and the reason said.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "PortHolder.h"
#include "PortNames.h"
#include "PortUse.h"
#include "PortWatch.h"
#include "Pty.h"
#include "SerialPort.h"

using platform::OpenAttempt;

namespace {

struct WatchFixture {
    QTemporaryDir dir;
    int tries = 0;
    std::vector<OpenAttempt> answers;   // one per try; Opened once they run out
    std::function<OpenAttempt()> open;  // instead of the answers, when set
    int reopened = 0;
    platform::PortWatch watch{[this] {
        ++tries;
        if (open)
            return open();
        if (answers.empty())
            return OpenAttempt::Opened;
        const OpenAttempt a = answers.front();
        answers.erase(answers.begin());
        return a;
    }};

    WatchFixture()
    {
        qputenv("KEYREG_PORT_DIR", QFile::encodeName(ports()));
        std::filesystem::create_directories(ports().toStdString());
        QObject::connect(&watch, &platform::PortWatch::reopened, &watch, [this] { ++reopened; });
    }
    QString ports() const { return dir.filePath(QStringLiteral("ports")); }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    // Points ports/COM5 at target in one step.
    void link(const std::string& target)
    {
        const std::string entry = ports().toStdString() + "/COM5";
        std::error_code ec;
        std::filesystem::remove(entry + ".tmp", ec);
        std::filesystem::create_symlink(target, entry + ".tmp", ec);
        std::filesystem::rename(entry + ".tmp", entry, ec);
    }
    // Makes file, links COM5 to it and gives its identity: the node of a port that was lost.
    bool linkNode(const std::string& file, platform::NodeIdentity& identity)
    {
        touch(file);
        link(file);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        identity = platform::nodeIdentity(fd);
        ::close(fd);
        return true;
    }
    static void touch(const std::string& file)
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
};

platform::NodeIdentity identityOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const platform::NodeIdentity id = platform::nodeIdentity(fd);
    if (fd >= 0)
        ::close(fd);
    return id;
}

// Opens pseudo-terminals until one gets the number of `path` (the kernel hands out the lowest
// free one, unless another program on the machine takes it first); null when none did.
std::unique_ptr<modulesim::Pty> ptyNumbered(const std::string& path)
{
    std::vector<std::unique_ptr<modulesim::Pty>> others;
    for (int i = 0; i < 32; ++i) {
        auto pty = std::make_unique<modulesim::Pty>(false);
        if (!pty->ok())
            return nullptr;
        if (pty->slavePath() == path)
            return pty;
        others.push_back(std::move(pty));
    }
    return nullptr;
}

const QString kStrangersPty = QStringLiteral("another program's pseudo-terminal");

}  // namespace

class TestPortWatch : public QObject {
    Q_OBJECT

private slots:
    void chain();
    void addedDevice_data();
    void addedDevice();
    void linkAppearing();
    void targetAppearing();
    void busyPortIsTriedAgain();
    void lostNodeIsNotTheReturn();
    void lowerCaseNameSeesTheLinkReplaced();
    void pausedTriesNothing();
    void busyPortIsTriedUntilItOpens();
    void ptyNumberHandedOutAnew_data();
    void ptyNumberHandedOutAnew();
    void linkOlderThanItsPty();
    void portHeldByAnotherProgramSaysWho();
    void waitingSaysWhy_data();
    void waitingSaysWhy();
    void linkFolderMadeAnew_data();
    void linkFolderMadeAnew();
};

void TestPortWatch::chain()
{
    WatchFixture f;
    const std::string ports = f.ports().toStdString();
    // COM5 -> by-id link -> ../../ttyACM7, relative as udev writes it
    std::filesystem::create_directories(f.path("serial/by-id"));
    std::filesystem::create_symlink("../../ttyACM7", f.path("serial/by-id/usb-Maker_Bridge-if00"));
    f.link(f.path("serial/by-id/usb-Maker_Bridge-if00"));
    const std::vector<std::string> expected{ports + "/COM5", f.path("serial/by-id/usb-Maker_Bridge-if00"),
                                            f.path("ttyACM7")};
    QCOMPARE(platform::portPathChain("COM5"), expected);
    QCOMPARE(platform::portPathChain("\\\\.\\COM5"), expected);
    // Any case names the same entry: the link folder holds COM5 only.
    QCOMPARE(platform::portPathChain("com5"), expected);
    QCOMPARE(platform::portPathChain("\\\\.\\cOm5"), expected);
    // No entry: the entry that may appear, then the name's own device.
    QCOMPARE(platform::portPathChain("COM12"), (std::vector<std::string>{ports + "/COM12", "/dev/ttyS11"}));
    QCOMPARE(platform::portPathChain("COM70"), (std::vector<std::string>{ports + "/COM70", "/dev/ttyACM5"}));
    QCOMPARE(platform::portPathChain("/dev/serial/by-id/none"),
             std::vector<std::string>{"/dev/serial/by-id/none"});
    QVERIFY(platform::portPathChain("LPT1").empty());
}

void TestPortWatch::addedDevice_data()
{
    QTest::addColumn<QString>("devnode");
    QTest::addColumn<QStringList>("devlinks");
    QTest::addColumn<bool>("matches");
    QTest::newRow("the node itself") << "/dev/ttyACM0" << QStringList{} << true;
    QTest::newRow("another number, same by-id link")
        << "/dev/ttyACM1" << QStringList{"/dev/serial/by-path/pci-1", "/dev/serial/by-id/usb-X-if00"} << true;
    QTest::newRow("another adapter") << "/dev/ttyACM1" << QStringList{"/dev/serial/by-id/usb-Y-if00"}
                                     << false;
    QTest::newRow("a tty without links") << "/dev/ttyS3" << QStringList{} << false;
}

void TestPortWatch::addedDevice()
{
    QFETCH(QString, devnode);
    QFETCH(QStringList, devlinks);
    QFETCH(bool, matches);
    const std::vector<std::string> chain{"/home/u/.config/keyreg/ports/COM3", "/dev/serial/by-id/usb-X-if00",
                                         "/dev/ttyACM0"};
    QCOMPARE(platform::addedDeviceIsPort(chain, devnode.toStdString(), devlinks), matches);
}

void TestPortWatch::linkAppearing()
{
    WatchFixture f;
    f.link(f.path("nothing"));  // dangling
    f.watch.watch("COM5");
    QTest::qWait(200);
    QCOMPARE(f.tries, 0);  // nothing there: not even tried
    QVERIFY(f.watch.watching());
    WatchFixture::touch(f.path("device"));
    f.link(f.path("device"));
    QTRY_COMPARE(f.reopened, 1);
    QCOMPARE(f.tries, 1);
    QVERIFY(!f.watch.watching());
}

void TestPortWatch::targetAppearing()
{
    WatchFixture f;
    std::filesystem::create_directories(f.path("dev"));
    f.link(f.path("dev/ttyUSB9"));
    f.watch.watch("COM5");
    QTest::qWait(200);
    QCOMPARE(f.tries, 0);
    WatchFixture::touch(f.path("dev/ttyUSB9"));  // the node appears behind the unchanged link
    QTRY_COMPARE(f.reopened, 1);
}

void TestPortWatch::busyPortIsTriedAgain()
{
    WatchFixture f;
    WatchFixture::touch(f.path("device"));
    f.link(f.path("device"));
    f.answers = {OpenAttempt::Busy, OpenAttempt::Busy};
    f.watch.watch("COM5");
    QTRY_COMPARE_WITH_TIMEOUT(f.reopened, 1, 5000);
    QCOMPARE(f.tries, 3);
}

void TestPortWatch::lostNodeIsNotTheReturn()
{
    WatchFixture f;
    const std::string device = f.path("device");
    platform::NodeIdentity lost;
    QVERIFY(f.linkNode(device, lost));
    f.watch.watch("COM5", lost);
    QTest::qWait(200);
    QCOMPARE(f.tries, 0);  // the same node is still there: it has not come back
    // A new node under the same name (a pseudo-terminal number reused) is a new port.
    WatchFixture::touch(f.path("device.new"));
    std::filesystem::rename(f.path("device.new"), device);
    QTRY_COMPARE(f.reopened, 1);
}

void TestPortWatch::lowerCaseNameSeesTheLinkReplaced()
{
    WatchFixture f;
    const std::string device = f.path("device");
    platform::NodeIdentity lost;
    QVERIFY(f.linkNode(device, lost));
    f.watch.watch("com5", lost);
    QTest::qWait(200);
    QCOMPARE(f.tries, 0);
    // The port comes back under another node; only the link folder's COM5 entry says so.
    WatchFixture::touch(f.path("device2"));
    f.link(f.path("device2"));
    QTRY_COMPARE(f.reopened, 1);
}

void TestPortWatch::pausedTriesNothing()
{
    WatchFixture f;
    f.link(f.path("nothing"));
    f.watch.watch("COM5");
    f.watch.setPaused(true);
    WatchFixture::touch(f.path("device"));
    f.link(f.path("device"));
    QTest::qWait(300);
    QCOMPARE(f.tries, 0);
    f.watch.setPaused(false);
    QTRY_COMPARE(f.reopened, 1);
}

void TestPortWatch::busyPortIsTriedUntilItOpens()
{
    WatchFixture f;
    WatchFixture::touch(f.path("device"));
    f.link(f.path("device"));
    f.watch.setRetryDelays({2, 5, 10});
    f.answers.assign(120, OpenAttempt::Busy);  // busy for far longer than the delays run
    QSignalSpy reasons(&f.watch, &platform::PortWatch::waiting);
    f.watch.watch("COM5");
    QTRY_COMPARE_WITH_TIMEOUT(f.reopened, 1, 5000);
    QCOMPARE(f.tries, 121);
    QCOMPARE(reasons.count(), 1);  // said once, not at every try
    QCOMPARE(reasons.at(0).at(0).toString(), QStringLiteral("would not open yet"));
}

// The module's pseudo-terminal goes; another program then gets one with the same number. COM5
// still leads there, but that is not the module: only a link made anew counts.
void TestPortWatch::ptyNumberHandedOutAnew_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("opens");
    QTest::newRow("the number is handed out while the watch runs") << "watch, gone, stranger" << false;
    QTest::newRow("the number was handed out before the watch began") << "gone, stranger, watch" << false;
    QTest::newRow("a module linked anew under the same number") << "gone, module linked, watch" << true;
}

void TestPortWatch::ptyNumberHandedOutAnew()
{
    QFETCH(QString, order);
    QFETCH(bool, opens);
    WatchFixture f;
    QSignalSpy reasons(&f.watch, &platform::PortWatch::waiting);
    auto module = std::make_unique<modulesim::Pty>(false);
    QVERIFY(module->ok());
    const std::string number = module->slavePath();
    f.link(number);
    const platform::NodeIdentity lost = identityOf(number);
    QVERIFY(lost.ino != 0);
    if (order.startsWith("watch"))
        f.watch.watch("COM5", lost);
    module->hangUp();  // nobody holds the slave: the number is free again
    QTest::qWait(20);  // past the kernel's coarse clock tick: the next node is made visibly later
    const std::unique_ptr<modulesim::Pty> next = ptyNumbered(number);
    if (!next)
        QSKIP("another program took the pseudo-terminal number first");
    if (order.contains("module linked"))
        f.link(number);
    if (order.endsWith("watch"))
        f.watch.watch("COM5", lost);

    if (opens) {
        QTRY_COMPARE(f.reopened, 1);
        return;
    }
    QTest::qWait(300);
    QCOMPARE(f.tries, 0);
    QVERIFY(f.watch.watching());
    QVERIFY(!reasons.isEmpty());
    QVERIFY2(reasons.last().at(0).toString().contains(kStrangersPty),
             qPrintable(reasons.last().at(0).toString()));
    // The link made anew is the port plugged in again, whatever its number.
    f.link(number);
    QTRY_COMPARE(f.reopened, 1);
}

// A link left from an earlier session leads to a pseudo-terminal made after it: not the port.
void TestPortWatch::linkOlderThanItsPty()
{
    WatchFixture f;
    auto gone = std::make_unique<modulesim::Pty>(false);
    QVERIFY(gone->ok());
    const std::string number = gone->slavePath();
    f.link(number);
    gone->hangUp();
    QTest::qWait(2100);  // longer than the leeway for filesystems that keep whole seconds
    const std::unique_ptr<modulesim::Pty> stranger = ptyNumbered(number);
    if (!stranger)
        QSKIP("another program took the pseudo-terminal number first");
    f.watch.watch("COM5");
    QTest::qWait(300);
    QCOMPARE(f.tries, 0);
    f.link(number);
    QTRY_COMPARE(f.reopened, 1);
}

void TestPortWatch::portHeldByAnotherProgramSaysWho()
{
    WatchFixture f;
    modulesim::Pty module;
    QVERIFY(module.ok());
    f.link(module.slavePath());
    const int slave = ::open(module.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(slave >= 0);
    auto holder = std::make_unique<PortHolder>(slave);
    ::close(slave);
    QVERIFY(holder->ok());
    std::unique_ptr<platform::SerialPort> port;
    f.open = [&] {
        platform::SerialError error;
        port = platform::SerialPort::open("COM5", &error);
        return port ? OpenAttempt::Opened : platform::failedOpenAttempt(error).attempt;
    };
    f.watch.setRetryDelays({10, 20});
    QSignalSpy reasons(&f.watch, &platform::PortWatch::waiting);
    f.watch.watch("COM5");
    QTRY_COMPARE(reasons.count(), 1);
    QCOMPARE(reasons.at(0).at(0).toString(), QStringLiteral("in use by sleep (pid %1)").arg(holder->pid()));
    QTRY_VERIFY(f.tries >= 5);
    QVERIFY(!port);
    holder.reset();  // the other program quits
    QTRY_COMPARE(f.reopened, 1);
    QVERIFY(port);
    QCOMPARE(reasons.count(), 1);
}

void TestPortWatch::waitingSaysWhy_data()
{
    QTest::addColumn<QString>("port");  // what COM5 leads to
    QTest::addColumn<int>("answer");    // what the open says, when it is tried
    QTest::addColumn<QString>("reason");
    QTest::newRow("a dangling link") << "nothing" << int(OpenAttempt::Absent) << "no such device";
    QTest::newRow("the lost node, still there") << "lost" << int(OpenAttempt::Busy) << "not back yet";
    QTest::newRow("busy, nobody seen to hold it") << "pty" << int(OpenAttempt::Busy) << "would not open yet";
    QTest::newRow("the kernel's console") << "console" << int(OpenAttempt::Absent) << "the system console";
}

void TestPortWatch::waitingSaysWhy()
{
    QFETCH(QString, port);
    QFETCH(int, answer);
    QFETCH(QString, reason);
    WatchFixture f;
    modulesim::Pty pty;
    QVERIFY(pty.ok());
    platform::NodeIdentity lost;
    if (port == "nothing") {
        f.link(f.path("nothing"));
    } else {
        f.link(pty.slavePath());
        if (port == "lost")
            lost = identityOf(pty.slavePath());
    }
    const QByteArray active = f.dir.filePath("active").toLocal8Bit();
    QFile list(QString::fromLocal8Bit(active));
    QVERIFY(list.open(QIODevice::WriteOnly));
    if (port == "console")
        list.write("tty0 pts" + QByteArray::number(platform::ptyIndexOf(pty.slavePath())) + "\n");
    list.close();
    qputenv("KEYREG_CONSOLE_ACTIVE", active);
    f.answers.assign(3, OpenAttempt(answer));
    f.watch.setRetryDelays({10});
    QSignalSpy reasons(&f.watch, &platform::PortWatch::waiting);
    f.watch.watch("COM5", lost);
    QTRY_COMPARE(reasons.count(), 1);
    qunsetenv("KEYREG_CONSOLE_ACTIVE");
    QCOMPARE(reasons.at(0).at(0).toString(), reason);
}

void TestPortWatch::linkFolderMadeAnew_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("slowLookMs");
    // Its parent sees the folder made again; no timer is needed.
    QTest::newRow("deleted and made anew") << "delete" << 600000;
    QTest::newRow("a file in its place, then a folder") << "file" << 600000;
    // Nothing that exists can be watched for it: the slow look finds it.
    QTest::newRow("made later with its parent") << "parent" << 100;
}

// A script makes the port-link folder anew while the watch waits for COM5: the module linked in
// the new folder is opened.
void TestPortWatch::linkFolderMadeAnew()
{
    QFETCH(QString, how);
    QFETCH(int, slowLookMs);
    WatchFixture f;
    const std::string ports = how == "parent" ? f.path("later/ports") : f.ports().toStdString();
    qputenv("KEYREG_PORT_DIR", QByteArray::fromStdString(ports));
    modulesim::Pty module;
    QVERIFY(module.ok());
    std::unique_ptr<platform::SerialPort> port;
    f.open = [&] {
        platform::SerialError error;
        port = platform::SerialPort::open("COM5", &error);
        return port ? OpenAttempt::Opened : platform::failedOpenAttempt(error).attempt;
    };
    f.watch.setSlowLookMs(slowLookMs);
    std::error_code ec;
    if (how != "parent")
        f.link(f.path("nothing"));
    f.watch.watch("COM5");
    QTest::qWait(100);
    QCOMPARE(f.reopened, 0);
    if (how != "parent") {
        std::filesystem::remove_all(ports, ec);
        QTest::qWait(50);
    }
    if (how == "file") {
        WatchFixture::touch(ports);
        QTest::qWait(50);
        std::filesystem::remove(ports, ec);
    }
    std::filesystem::create_directories(ports, ec);
    QVERIFY(!ec);
    QTest::qWait(50);  // the new folder's watch is set before its entry comes
    std::filesystem::create_symlink(module.slavePath(), ports + "/COM5", ec);
    QVERIFY(!ec);
    QTRY_COMPARE_WITH_TIMEOUT(f.reopened, 1, 3000);
    QVERIFY(port);
    qputenv("KEYREG_PORT_DIR", QFile::encodeName(f.ports()));
}

QTEST_MAIN(TestPortWatch)
#include "tst_portwatch.moc"
