// The install menu on a desktop without a title bar to hold: a drag on its background, title
// or pictures moves the window (offscreen the window system refuses the move, so the window
// follows the pointer itself), a drag on a button does not; and SIGTERM ends the program with
// exit code 0, also while a box is open.

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "D_Main.h"
#include "LaunchFixture.h"
#include "MenuApplication.h"
#include "ModalResponder.h"
#include "ProgramPath.h"
#include "WindowDrag.h"

namespace {

// Whether the process has a handler for SIGTERM (the caught-signals mask in /proc).
bool catchesSigterm(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

}  // namespace

class TestLpDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { launchpanel::prepareApplication(); }

    void dragMoves_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<bool>("moves");
        QTest::newRow("the picture") << "imgApp" << QPoint(40, 25) << true;
        QTest::newRow("the logo's place") << "imgLogo" << QPoint(-30, 60) << true;
        QTest::newRow("the title") << "lblTitle" << QPoint(15, -20) << true;
        QTest::newRow("the background") << "pnlBase" << QPoint(-50, -5) << true;
        QTest::newRow("a button") << "btnApp" << QPoint(40, 25) << false;
        QTest::newRow("a press that hardly moves") << "imgApp" << QPoint(1, 1) << false;
    }

    void dragMoves()
    {
        QFETCH(QString, object);
        QFETCH(QPoint, delta);
        QFETCH(bool, moves);
        QTemporaryDir dir;
        platform::setProgramFilePathForTests(dir.filePath(QStringLiteral("launchpanel")));
        ModalResponder responder;
        TfrmMain menu;
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        auto* drag = menu.findChild<launchpanel::WindowDrag*>();
        QVERIFY(drag);
        auto* target = menu.findChild<QWidget*>(object);
        QVERIFY2(target, qPrintable(object));
        const QPoint before = menu.pos();
        const QPoint at = target->rect().center();
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        QTest::mouseMove(target, at + delta);
        QTest::mouseRelease(target, Qt::LeftButton, {}, at + delta);
        QCOMPARE(drag->systemMoves(), 0);  // offscreen has no system move
        QCOMPARE(menu.pos(), moves ? before + delta : before);
        QCOMPARE(responder.seen().size(), size_t(0));
    }

    void sigtermEndsWithZero_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::newRow("the window") << QByteArray();
        // The picture cannot be loaded: the error report is open when the signal comes.
        QTest::newRow("with the error report open") << QByteArray("[FILE]\r\nAPP_IMG_=missing.bmp\r\n");
    }

    void sigtermEndsWithZero()
    {
        QFETCH(QByteArray, ini);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("launchpanel"));
        QVERIFY(QFile::copy(QStringLiteral(LAUNCHPANEL_EXE), program));
        if (!ini.isEmpty())
            QVERIFY(lptest::writeBytes(dir.filePath(QStringLiteral("launchpanel.ini")), ini));
        QProcess menu;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        menu.setProcessEnvironment(env);
        menu.setWorkingDirectory(dir.path());
        menu.start(program, {});
        QVERIFY(menu.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(catchesSigterm(menu.processId()), 20000);
        QCOMPARE(::kill(pid_t(menu.processId()), SIGTERM), 0);
        QVERIFY(menu.waitForFinished(20000));
        QCOMPARE(menu.exitStatus(), QProcess::NormalExit);
        QCOMPARE(menu.exitCode(), 0);
    }
};

QTEST_MAIN(TestLpDesktop)
#include "tst_lp_desktop.moc"
