// The port watch without a real port: the chain of paths behind a name, udev "add" events
// matched against it, and the watch itself on a temporary port-link folder with a stand-in
// for the open (a link or its target appearing, a busy port tried again, the lost node itself
// never taken for the port coming back).

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "PortNames.h"
#include "PortWatch.h"

using platform::OpenAttempt;

namespace {

struct WatchFixture {
    QTemporaryDir dir;
    int tries = 0;
    std::vector<OpenAttempt> answers;  // one per try; Opened once they run out
    int reopened = 0;
    platform::PortWatch watch{[this] {
        ++tries;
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

QTEST_MAIN(TestPortWatch)
#include "tst_portwatch.moc"
