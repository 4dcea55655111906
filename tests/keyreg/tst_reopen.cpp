// The main window opens a port that had gone as soon as it comes back: ":OK", a new receive
// thread, the announcement's chime; a port that another program holds for a moment is tried
// again; while the link settings dialog is open the returning port is left to it.

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "D_ComDialog.h"
#include "KeyregFixture.h"
#include "ModalResponder.h"
#include "ModuleSim.h"
#include "PortNames.h"
#include "PortWatch.h"
#include "Sound.h"

namespace {

const QString kClosed = QStringLiteral("COM3 が閉じられました。\n通信設定をやり直して下さい。");

struct ReopenFixture : KeyregFixture {
    std::unique_ptr<modulesim::ModuleSim> sim;
    TfrmMain* w = nullptr;
    int chimes = 0;

    ReopenFixture() : KeyregFixture(false)
    {
        platform::setSoundHook([this](const std::string&) { ++chimes; });
        std::error_code ec;
        std::filesystem::create_directories(portDir().toStdString(), ec);
        // Every COM name whose default device exists here gets a dangling entry, so neither the
        // watch nor a port search ever reaches a real device; COM3 is the test's own.
        for (int n = 1; n <= 99; ++n) {
            const std::string name = "COM" + std::to_string(n);
            const std::string device = platform::resolvePortDevice(name);
            struct stat st {};
            if (n == 3 || (!device.empty() && ::stat(device.c_str(), &st) == 0))
                relink(name, nowhere());
        }
        plugIn();
        w = createWindow();
        openPort();
    }
    ~ReopenFixture()
    {
        SearchIdle = false;
        ClosePort();
        platform::setSoundHook(nullptr);
    }

    QString nowhere() const { return dir.filePath(QStringLiteral("no-device")); }
    void relink(const std::string& name, const QString& target)
    {
        const std::string path = portDir().toStdString() + "/" + name;
        const std::string tmp = path + ".tmp";
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        std::filesystem::create_symlink(target.toStdString(), tmp, ec);
        std::filesystem::rename(tmp, path, ec);
    }
    void plugIn()
    {
        sim = std::make_unique<modulesim::ModuleSim>();
        sim->start();
        relink("COM3", QString::fromStdString(sim->slavePath()));
    }
    // The link dangles before the line hangs up: COM3 never falls back to a real device.
    void unplug()
    {
        relink("COM3", nowhere());
        sim->hangUp();
    }
    bool announce()
    {
        sim->announce();
        return QTest::qWaitFor([this] { return w->btnWrite->isEnabled(); }, 3000);
    }
    // Pulls the module out and waits for the removal box (answered) and ":OFF".
    bool lose(ModalResponder& boxes)
    {
        const size_t before = boxes.seen().size();
        unplug();
        return QTest::qWaitFor([&] { return boxes.seen().size() > before && w->StatusText(0) == "COM3:OFF"; },
                               5000) &&
               boxes.seen().back().text == kClosed;
    }
};

}  // namespace

class TestReopen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationName(QString::fromLatin1(kAppTitle)); }
    void removedPortOpensAgainWhenItComesBack();
    void portMissingAtTheStartOpensWhenItComes_data();
    void portMissingAtTheStartOpensWhenItComes();
    void portHeldByAnotherProgramIsTriedAgain();
    void portBackWhileTheDialogIsOpenIsLeftToIt();
    void portBackDuringALongOutcomeBoxOpensAfterIt();
};

void TestReopen::removedPortOpensAgainWhenItComesBack()
{
    ReopenFixture f;
    QVERIFY(f.announce());
    QCOMPARE(f.chimes, 1);
    ModalResponder boxes;
    QVERIFY(f.lose(boxes));
    QVERIFY(f.w->PortWatcher()->watching());
    QTest::qWait(300);
    QVERIFY(!RS232C.PortOpen);  // nothing to open yet: the link dangles

    f.plugIn();
    QTRY_COMPARE_WITH_TIMEOUT(f.w->StatusText(0), QStringLiteral("COM3:OK"), 5000);
    QVERIFY(RS232C.RecvRunning);
    QVERIFY(!f.w->btnWrite->isEnabled());  // as at the first activation: the module announces first
    QVERIFY(!f.w->PortWatcher()->watching());
    QVERIFY(f.announce());
    QCOMPARE(f.chimes, 2);
    QCOMPARE(int(boxes.seen().size()), 1);  // no "Can't Open" on the way

    // The new port is the real thing: a second loss is noticed and reopened the same way.
    QVERIFY(f.lose(boxes));
    f.plugIn();
    QTRY_COMPARE_WITH_TIMEOUT(f.w->StatusText(0), QStringLiteral("COM3:OK"), 5000);
}

void TestReopen::portMissingAtTheStartOpensWhenItComes_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("not plugged in yet") << false;
    QTest::newRow("held by another program") << true;
}

// The window starts before the module is plugged in (or while a prober holds it): "Can't Open"
// is answered, and the port opens by itself once it is there, as after a loss.
void TestReopen::portMissingAtTheStartOpensWhenItComes()
{
    QFETCH(bool, busy);
    ReopenFixture f;
    SearchIdle = false;
    ClosePort();
    int prober = -1;
    if (busy) {
        prober = ::open(f.sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(prober >= 0);
        QCOMPARE(::flock(prober, LOCK_EX | LOCK_NB), 0);
    } else {
        f.unplug();
    }
    ModalResponder boxes;
    f.w->Tag = 0;
    f.w->FormActivate();
    QVERIFY(boxes.waitForBoxes(1, 5000));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("Can't Open COM3    "));
    QVERIFY(f.w->PortWatcher()->watching());
    QTRY_VERIFY(!f.w->sBarPanel0->toolTip().isEmpty());
    QVERIFY2(f.w->sBarPanel0->toolTip().startsWith(QStringLiteral("COM3: ")),
             qPrintable(f.w->sBarPanel0->toolTip()));
    QCOMPARE(f.w->StatusText(0), QStringLiteral("COM3:OFF"));

    if (busy)
        ::close(prober);
    else
        f.plugIn();
    QTRY_COMPARE_WITH_TIMEOUT(f.w->StatusText(0), QStringLiteral("COM3:OK"), 5000);
    QVERIFY(f.w->sBarPanel0->toolTip().isEmpty());
    QVERIFY(f.announce());
    QCOMPARE(int(boxes.seen().size()), 1);
}

void TestReopen::portHeldByAnotherProgramIsTriedAgain()
{
    ReopenFixture f;
    ModalResponder boxes;
    QVERIFY(f.lose(boxes));
    // A prober (ModemManager does this) has the new port locked when it appears.
    f.sim = std::make_unique<modulesim::ModuleSim>();
    f.sim->start();
    const int prober = ::open(f.sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(prober >= 0);
    QCOMPARE(::flock(prober, LOCK_EX | LOCK_NB), 0);
    f.relink("COM3", QString::fromStdString(f.sim->slavePath()));
    QTest::qWait(800);
    QVERIFY(!RS232C.PortOpen);
    QCOMPARE(f.w->StatusText(0), QStringLiteral("COM3:OFF"));
    // Why it is still off is the port state's tooltip, until the port is back.
    QCOMPARE(f.w->sBarPanel0->toolTip(), QStringLiteral("COM3: would not open yet"));
    ::close(prober);  // the prober is done
    QTRY_COMPARE_WITH_TIMEOUT(f.w->StatusText(0), QStringLiteral("COM3:OK"), 3000);
    QCOMPARE(f.w->sBarPanel0->toolTip(), QString());
    QCOMPARE(int(boxes.seen().size()), 1);
    QVERIFY(f.announce());
}

void TestReopen::portBackWhileTheDialogIsOpenIsLeftToIt()
{
    ReopenFixture f;
    TfrmCom com(f.w);
    frmCom = &com;
    ModalResponder boxes;
    QVERIFY(f.lose(boxes));
    bool openWhileDialog = true;
    boxes.handle([&](QWidget* dialog) {
        f.plugIn();
        QTest::qWait(400);
        openWhileDialog = RS232C.RecvRunning;  // the dialog's search opens ports, but never with a thread
        static_cast<QDialog*>(dialog)->reject();
    });
    f.w->mmComPortClick();
    frmCom = nullptr;
    QVERIFY(!openWhileDialog);
    QVERIFY(RS232C.PortOpen);  // the menu reopens it on the way out, as always
    QCOMPARE(f.w->StatusText(0), QStringLiteral("COM3:OK"));
    QVERIFY(!f.w->PortWatcher()->watching());
}

void TestReopen::portBackDuringALongOutcomeBoxOpensAfterIt()
{
    ReopenFixture f;
    QVERIFY(f.announce());
    f.sim->setHangUpAt(10);  // the cable is pulled at the tenth key code
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    bool failureShown = false;
    const auto answerBox = [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        QVERIFY(box);
        if (box->text().startsWith(QStringLiteral("登録失敗"))) {
            failureShown = true;
            // The module is back while the user has not yet read the outcome: the run still
            // owns the link, so the watch waits (paused) instead of spending its retries.
            f.plugIn();
            QTest::qWait(600);
            QVERIFY(!RS232C.PortOpen);
            QVERIFY(f.w->PortWatcher()->watching());
        } else {
            f.relink("COM3", f.nowhere());
        }
        box->button(QMessageBox::Ok)->click();
    };
    boxes.handle(answerBox);
    boxes.handle(answerBox);
    f.w->btnWrite->click();
    QVERIFY(failureShown);
    QVERIFY(!f.w->RegistrationRunning());
    QTRY_COMPARE_WITH_TIMEOUT(f.w->StatusText(0), QStringLiteral("COM3:OK"), 5000);
    QVERIFY(RS232C.RecvRunning);
    QVERIFY(f.announce());
}

QTEST_MAIN(TestReopen)
#include "tst_reopen.moc"
