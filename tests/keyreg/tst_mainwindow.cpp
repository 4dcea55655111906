// The main window as a frame: caption, regions, menu, size rules, and the start-up and
// closing order against a pseudo-terminal linked as COM3 (or none).

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include "CodePage.h"
#include "D_ComDialog.h"
#include <QTimer>
#include <QPushButton>
#include "KeyregFixture.h"
#include "ModalResponder.h"

// Each case builds its own KeyregFixture, takes the main window from it and drives that window
// through its actions, widgets and public members. Results are read back from the window, from the
// globals RS232C, SearchIdle and frmCom, and from the settings file. Where a step opens a modal
// box, a ModalResponder is created before that step, since it has to answer from inside the box's
// own event loop. The port and frmCom live outside the window, so a case that changes them also
// has to leave them fit for teardown.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void captionAndRegions();
    void menuItemsInOrder();
    void sizeRulesAndSendBoxWidth();
    void startWithoutPortWarnsAndShowsOff();
    void startWithPortShowsOkAndQuitWritesTheSettings();
    void reactivationDoesNotReopen();
    void comPortMenuSavesOnlyOnOkAndReopensEitherWay_data();
    void comPortMenuSavesOnlyOnOkAndReopensEitherWay();
    void dialogsAreBuiltOnFirstUse();
};

void TestMainWindow::captionAndRegions()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("VORNAK KX-LINK8 Tool  [ Ver.20200615 ]"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->pnlTop->height(), 49);
    QCOMPARE(w->pnlMonitor->height(), 30);
    QCOMPARE(w->memoRecv->height(), 180);
    QCOMPARE(w->sBar->height(), 19);
    QCOMPARE(w->sBarPanel0->width(), 80);
    // top to bottom: header, table (the rest), monitor bar, monitor, status bar
    const auto y = [w](QWidget* c) { return c->mapTo(w, QPoint(0, 0)).y(); };
    // The header only has to lie above the table, but the regions below must touch without a gap:
    // the table ends where the 30 pixel bar begins, and the 180 pixel monitor ends where the
    // status bar begins. The table therefore takes whatever height is left.
    QVERIFY(y(w->pnlTop) < y(w->sGrid));
    QCOMPARE(y(w->sGrid) + w->sGrid->height(), y(w->pnlMonitor));
    QCOMPARE(y(w->pnlMonitor) + 30, y(w->memoRecv));
    QCOMPARE(y(w->memoRecv) + 180, y(w->sBar));
    QCOMPARE(w->pnlTop->width(), w->centralWidget()->width());
    QVERIFY(!w->btnWrite->isEnabled());
    QCOMPARE(w->StatusText(1), QString());
    QCOMPARE(w->HeaderMode, 0);
    QCOMPARE(w->pnlFont->text(), QStringLiteral("Size:9"));
    QCOMPARE(w->cmbSend->count(), 0);
}

void TestMainWindow::menuItemsInOrder()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    QCOMPARE(w->mmFile->title(), QStringLiteral("ﾌｧｲﾙ (&File)"));
    QStringList got;
    // Separators become "-name" and items "name=text", so one list comparison covers order, object
    // names, captions and the place of both separators.
    for (QAction* a : w->mmFile->actions())
        got << (a->isSeparator() ? QStringLiteral("-") + a->objectName() : a->objectName() + QLatin1Char('=') + a->text());
    QCOMPARE(got, (QStringList{"mmNew=新規作成 (&New)", "mmOpen=開く (&Open)", "mmSave=保存 (&Save)", "-N1",
                               "mmComPort=通信設定 (&ComPort)", "-N2", "mmQuit=終了 (&Quit)"}));
}

void TestMainWindow::sizeRulesAndSendBoxWidth()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    w->HeaderMode = 2;
    w->ApplyHeaderMode();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // 200 x 250 is below both minimums, so the window has to come back to at least 300 x 400. The
    // checks poll because a resize may take effect only after further events.
    w->resize(200, 250);
    QTRY_VERIFY(w->width() >= 300 && w->height() >= 400);
    w->resize(500, 600);
    QTRY_COMPARE(w->width(), 500);
    // The send box follows the bar and stops 4 pixels before its right edge: in a bar 500 wide it
    // ends at 496.
    QTRY_COMPARE(w->cmbSend->x() + w->cmbSend->width(), w->pnlMonitor->width() - 4);
}

void TestMainWindow::startWithoutPortWarnsAndShowsOff()
{
    KeyregFixture f(false);
    // Must exist before the window is activated, because the warning comes out of the start-up
    // itself.
    ModalResponder boxes;
    TfrmMain* w = f.createWindow();
    w->show();
    w->activateWindow();
    QVERIFY(boxes.waitForBoxes(1));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("Can't Open COM3    "));
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("Warning"));
    QTRY_COMPARE(w->StatusText(0), QStringLiteral("COM3:OFF"));
    QCOMPARE(w->Tag, 1);
    QVERIFY(SearchIdle);
    // Cell takes column, then row. Row numbers are padded with blanks to six characters: five
    // before 1, four before 70. Row 0 holds the headings, so the key rows are 1 to 70.
    QCOMPARE(w->Cell(0, 1), QStringLiteral("     1"));
    QCOMPARE(w->Cell(0, 70), QStringLiteral("    70"));
    QCOMPARE(w->Cell(1, 0), QStringLiteral("RS Code"));
    for (int r = 1; r <= 70; ++r)
        QVERIFY(w->Cell(1, r).isEmpty() && w->Cell(2, r).isEmpty());
}

void TestMainWindow::startWithPortShowsOkAndQuitWritesTheSettings()
{
    KeyregFixture f;
    ModalResponder boxes;
    TfrmMain* w = f.createWindow();
    w->show();
    w->activateWindow();
    // Polled, as the port is opened by the activation and not by show() itself.
    QTRY_COMPARE(w->StatusText(0), QStringLiteral("COM3:OK"));
    QVERIFY(RS232C.RecvRunning);
    QVERIFY(boxes.seen().empty());
    QTRY_VERIFY(w->sGrid->hasFocus());
    w->mmQuit->trigger();
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(!RS232C.RecvRunning);
    QFile ini(f.iniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QStringList lines;
    // The file is split as raw bytes and each line decoded from CP932 afterwards. CR and blank
    // lines are dropped, so this comparison says nothing about line ends.
    for (const QByteArray& raw : ini.readAll().split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (!line.isEmpty())
            lines << platform::fromCp932(line);
    }
    // Order counts as well as content, and an empty DataFile still gets its line.
    QCOMPARE(lines, (QStringList{"[COMPORT]", "PortName=COM3", "BaudRate=19200", "ByteSize=8", "StopBits=1",
                                 "Parity__=NONE", "SendHead=無し", "SendDlmt=CRLF", "RecvHead=無し",
                                 "RecvDlmt=CRLF", "RecvTout=100", "[FILE]", "DataFile="}));
}

void TestMainWindow::reactivationDoesNotReopen()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    w->show();
    w->activateWindow();
    QTRY_VERIFY(RS232C.PortOpen);
    // With the port closed by hand, a second activation that opened it again would show in
    // PortOpen. The 50 ms wait also catches an opening put off to the event loop.
    ClosePort();
    w->FormActivate();
    QTest::qWait(50);
    QVERIFY(!RS232C.PortOpen);
}

void TestMainWindow::comPortMenuSavesOnlyOnOkAndReopensEitherWay_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("設定") << true;
    QTest::newRow("キャンセル") << false;
}

void TestMainWindow::comPortMenuSavesOnlyOnOkAndReopensEitherWay()
{
    QFETCH(bool, ok);
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    // The dialog is a child of w but lives on the stack. Declared after f, it is destroyed before
    // the window and leaves its parent's child list; in the other order the window would delete
    // it.
    TfrmCom com(w);
    frmCom = &com;
    QVERIFY(f.showQuietly());
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    ModalResponder boxes;
    bool portClosedWhileShown = false;
    boxes.handle([&](QWidget* dialog) {
        QCOMPARE(dialog, static_cast<QWidget*>(&com));
        portClosedWhileShown = !RS232C.PortOpen;
        // The click is delayed so that this handler returns first and the dialog is closed from
        // its own event loop.
        QTimer::singleShot(100, &com, [&com, ok] { (ok ? com.btnOk : com.btnCancel)->click(); });
    });
    w->mmComPort->trigger();
    // Cleared before com goes out of scope, or the global would point to a dead dialog.
    frmCom = nullptr;
    QVERIFY(portClosedWhileShown);
    // Holds for the cancel row only while nothing earlier in this case writes the settings file.
    QCOMPARE(QFile::exists(f.iniPath()), ok);
    QVERIFY(RS232C.PortOpen);
    QVERIFY(RS232C.RecvRunning);
    QCOMPARE(w->StatusText(0), QStringLiteral("COM3:OK"));
    QVERIFY(SearchIdle);
}

void TestMainWindow::dialogsAreBuiltOnFirstUse()
{
    // None of the dialogs is shown at start, so none is built: a file dialog loads icons and
    // watches its folder with threads of its own.
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    QVERIFY(!w->findChild<QFileDialog*>());
    QVERIFY(!w->findChild<QFontDialog*>());
    QVERIFY(!frmCom);
    ModalResponder boxes;
    w->mmOpen->trigger();  // the responder cancels each one
    w->mmSave->trigger();
    w->pnlFontDblClick();
    w->mmComPort->trigger();
    QCOMPARE(int(boxes.seen().size()), 4);
    QCOMPARE(boxes.seen()[0].objectName, QStringLiteral("dlgOpen"));
    QCOMPARE(boxes.seen()[1].objectName, QStringLiteral("dlgSave"));
    QCOMPARE(boxes.seen()[2].objectName, QStringLiteral("dlgFont"));
    QCOMPARE(boxes.seen()[3].objectName, QStringLiteral("frmCom"));
    QVERIFY(frmCom);
    QCOMPARE(frmCom->parent(), w);
    // One dialog for opening and one for saving. The count stays at 2 after the second mmOpen,
    // which shows that the first dialog is reused.
    QCOMPARE(w->findChildren<QFileDialog*>().size(), 2);
    // Used again, each is the same dialog.
    w->mmOpen->trigger();
    QCOMPARE(w->findChildren<QFileDialog*>().size(), 2);
    // Destroys the window, so w is dangling from here on. frmCom is its child and goes with it.
    f.window.reset();
    QVERIFY(!frmCom);  // it went with its window
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
