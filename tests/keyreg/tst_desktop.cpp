// keyreg as a desktop expects it: every control named for screen readers (read through Qt's
// accessibility interface, as a screen reader's bridge reads it), a keyboard way to each action
// that is otherwise a double click, "接続ﾎﾟｰﾄ" on Tab and Alt+P, the table named on the command
// line opened at start, and every box over its window (its transient parent).

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include "AppError.h"
#include "CodePage.h"
#include "D_Com.h"
#include "D_ComDialog.h"
#include "KeyregFixture.h"
#include "ModalResponder.h"
#include "TransientParent.h"

namespace {

// A widget without an accessible interface yields "<no interface>" instead of a crash, so the
// comparison fails with a readable text. Qt keeps the interface in its own cache; it is not
// deleted here.
QString accessibleName(QWidget* w)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Without QIODevice::Text no line end is converted, so "\r\n" stays two bytes. The file is closed
// when f goes out of scope, before the window reads it. A failed QVERIFY leaves this helper only;
// the calling test runs on, already marked as failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// Qt Test pairs x_data() with x() by name alone, so a renamed test needs its data slot renamed
// too. Each test builds its own fixture and window.
class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the other slots. Qt leaves accessibility inactive until a screen reader
    // asks for it, so it is switched on by hand. keepDialogsOverMainWindow is given the whole
    // application and so is in place before boxesOverTheWindow() opens its boxes.
    void initTestCase()
    {
        QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
        QAccessible::setActive(true);
        platform::keepDialogsOverMainWindow(*qApp);
    }

    void windowNames_data();
    void windowNames();
    void dialogNames_data();
    void dialogNames();
    void comboNameIsNotItsText();
    void portButtonOnTabAndAltP();
    void doubleClickActionsOnKeys_data();
    void doubleClickActionsOnKeys();
    void fontDialogOnKey();
    void firstFocusInThePortBox();
    void unlockOnKey();
    void startTable_data();
    void startTable();
    void boxesOverTheWindow_data();
    void boxesOverTheWindow();
};

// headerMode and ticked set the window up before the name is read. They decide the name of
// edtMkCode: in mode 2 it is "MK(LLHH)" with the box ticked and "Custom(LLHH)" without.
void TestDesktop::windowNames_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("name");
    QTest::newRow("ID box") << "edtIdCode" << 1 << true << "ID No.";
    QTest::newRow("code box, MK") << "edtMkCode" << 2 << true << "MK(LLHH)";
    QTest::newRow("code box, custom") << "edtMkCode" << 2 << false << "Custom(LLHH)";
    QTest::newRow("table") << "sGrid" << 0 << false << "Key-code table";
    QTest::newRow("send box") << "cmbSend" << 2 << false << "Send text";
    QTest::newRow("monitor") << "memoRecv" << 0 << false << "Monitor";
    QTest::newRow("font panel") << "pnlFont" << 0 << false << "Monitor font";
    QTest::newRow("port state") << "sBarPanel0" << 0 << false << "Port state";
    QTest::newRow("file") << "sBarPanel1" << 0 << false << "File";
    QTest::newRow("registration button") << "btnWrite" << 0 << false << "登録実行";
    QTest::newRow("ID check box") << "ckID" << 2 << true << "ID";
}

void TestDesktop::windowNames()
{
    QFETCH(QString, object);
    QFETCH(int, headerMode);
    QFETCH(bool, ticked);
    QFETCH(QString, name);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->HeaderMode = headerMode;
    w->ApplyHeaderMode();
    // setChecked() emits no clicked signal, and no toggled one if the state stays the same, so
    // ShowIdControls() is called explicitly to bring the controls in line with the check box.
    w->ckID->setChecked(ticked);
    w->ShowIdControls();
    auto* control = w->findChild<QWidget*>(object);
    QVERIFY2(control, qPrintable(object));
    // A value in the box must not become its name.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(QStringLiteral("0075"));
    if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setEditText(QStringLiteral("KC:01,F1"));
    QCOMPARE(accessibleName(control), name);
}

// The two delimiter boxes carry their group in the name, because "デリミタ" alone would not tell a
// listener sending from receiving.
void TestDesktop::dialogNames_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::newRow("port button") << "btnPort"
                                 << "接続ﾎﾟｰﾄ";
    QTest::newRow("port box") << "cmbPort"
                              << "ポート";
    QTest::newRow("speed") << "cmbSpeed"
                           << "ボーレート";
    QTest::newRow("data bits") << "cmbDataBits"
                               << "データビット";
    QTest::newRow("parity") << "cmbParity"
                            << "パリティ";
    QTest::newRow("stop bits") << "cmbStopBits"
                               << "ストップビット";
    QTest::newRow("send header") << "cmbSendHead"
                                 << "ヘッダー";
    QTest::newRow("send delimiter") << "cmbSendDlmt"
                                    << "送信条件 デリミタ";
    QTest::newRow("receive delimiter") << "cmbRecvDlmt"
                                       << "受信条件 デリミタ";
    QTest::newRow("time-out") << "edtRecvTout"
                              << "タイムアウト";
    QTest::newRow("progress") << "prgBar"
                              << "Port search";
    QTest::newRow("OK") << "btnOk"
                        << "設定";
    QTest::newRow("cancel") << "btnCancel"
                            << "キャンセル";
}

// The dialog is built but not shown, so its names have to be in place after construction. It is
// declared after the fixture and therefore destroyed before it.
void TestDesktop::dialogNames()
{
    QFETCH(QString, object);
    QFETCH(QString, name);
    KeyregFixture f(false);
    TfrmCom dialog(f.createWindow());
    auto* control = dialog.findChild<QWidget*>(object);
    QVERIFY2(control, qPrintable(object));
    QCOMPARE(accessibleName(control), name);
}

// The combo boxes were named after their current value: a name that follows the text is wrong.
void TestDesktop::comboNameIsNotItsText()
{
    KeyregFixture f(false);
    TfrmCom dialog(f.createWindow());
    // setEditText() does nothing to a box without a line edit. For such a box the check comes down
    // to a name that is not empty and not "COM3".
    for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
        const QString before = accessibleName(box);
        box->setEditText(QStringLiteral("COM3"));
        QCOMPARE(accessibleName(box), before);
        QVERIFY2(before != QStringLiteral("COM3") && !before.isEmpty(), qPrintable(box->objectName()));
    }
    // What a screen reader says for a box is its value beside the name.
    QAccessibleInterface* port = QAccessible::queryAccessibleInterface(dialog.cmbPort);
    // The loop above has left "COM3" in the port box, and the value read here depends on that.
    QVERIFY(port);
    QCOMPARE(port->text(QAccessible::Value), QStringLiteral("COM3"));
}

void TestDesktop::portButtonOnTabAndAltP()
{
    KeyregFixture f(false);
    TfrmCom dialog(f.createWindow());
    QVERIFY(dialog.btnPort->focusPolicy() & Qt::TabFocus);
    QCOMPARE(dialog.btnPort->text(), QStringLiteral("接続ﾎﾟｰﾄ"));  // the caption stays
    // The key is not spelled in the caption: an "&P" there would fail the text comparison above.
    QCOMPARE(dialog.btnPort->shortcut(), QKeySequence(Qt::ALT | Qt::Key_P));
    // A screen reader announces the key with the button.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(dialog.btnPort);
    QVERIFY(face && face->actionInterface());
    const QStringList keys =
        face->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction());
    QVERIFY2(keys.contains(QKeySequence(Qt::ALT | Qt::Key_P).toString()), qPrintable(keys.join(',')));
}

// The keys do what the double clicks do, in every header mode.
void TestDesktop::doubleClickActionsOnKeys_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    const QKeySequence statusBar(Qt::CTRL | Qt::SHIFT | Qt::Key_H);
    const QKeySequence monitorBar(Qt::CTRL | Qt::SHIFT | Qt::Key_M);
    // Each row gives the mode before and after one key press. The status bar key goes from 0 to 1
    // and from 1 or 2 back to 0; the monitor bar key goes from 1 to 2 and leaves 0 and 2 as they
    // are. Mode 2 is thus reached through mode 1.
    QTest::newRow("status bar 0") << statusBar << 0 << 1;
    QTest::newRow("status bar 1") << statusBar << 1 << 0;
    QTest::newRow("status bar 2") << statusBar << 2 << 0;
    QTest::newRow("monitor bar 0") << monitorBar << 0 << 0;
    QTest::newRow("monitor bar 1") << monitorBar << 1 << 2;
    QTest::newRow("monitor bar 2") << monitorBar << 2 << 2;
}

void TestDesktop::doubleClickActionsOnKeys()
{
    QFETCH(QKeySequence, keys);
    QFETCH(int, from);
    QFETCH(int, to);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    // A shortcut fires only in an active window, so the test waits for activation before it sends
    // the key.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->HeaderMode = from;
    w->ApplyHeaderMode();
    w->sGrid->setFocus();
    QTest::keySequence(w, keys);
    QCOMPARE(w->HeaderMode, to);
    // The send box and the code box show in mode 2 alone. isVisibleTo(w) reads their own state
    // relative to the window, whether or not the window itself is on the screen.
    QCOMPARE(w->cmbSend->isVisibleTo(w), to == 2);
    QCOMPARE(w->edtMkCode->isVisibleTo(w), to == 2);
}

void TestDesktop::fontDialogOnKey()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    const QString caption = w->pnlFont->text();
    // The responder has to exist before the key press: a modal dialog runs its own event loop and
    // can hold up the lines below until something closes it.
    ModalResponder responder;  // cancels the dialog
    QTest::keySequence(w, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    QVERIFY(responder.waitForBoxes(1));
    QCOMPARE(responder.seen().front().className, QStringLiteral("QFontDialog"));
    QCOMPARE(w->pnlFont->text(), caption);
    QVERIFY(accessibleName(w->pnlFont) == QStringLiteral("Monitor font"));
    QVERIFY(QAccessible::queryAccessibleInterface(w->pnlFont)
                ->text(QAccessible::Description)
                .contains("Ctrl+Shift+F"));
}

// The dialog shown and active; COM3 opens, so the show's search only opens and closes it.
bool showDialog(TfrmCom& dialog)
{
    // Both globals are set before show(), which starts the search. frmCom then points at an object
    // on the caller's stack, so the caller sets it back to nullptr before that object goes.
    SearchIdle = true;
    frmCom = &dialog;
    dialog.show();
    // Failure is returned, not verified here, because QVERIFY needs a function that returns void.
    if (!QTest::qWaitForWindowExposed(&dialog))
        return false;
    dialog.activateWindow();
    return QTest::qWaitForWindowActive(&dialog);
}

// "接続ﾎﾟｰﾄ" joins the tab chain after the port box, which keeps the first focus: a name typed
// at once still goes into the port box.
void TestDesktop::firstFocusInThePortBox()
{
    KeyregFixture f(true);
    TfrmCom dialog(f.createWindow());
    QVERIFY(showDialog(dialog));
    // Focus arrives with a later event, so the check is repeated until it holds or times out. In
    // an editable combo box the focus widget may be the box or its line edit; typed text reaches
    // the port name either way.
    QTRY_VERIFY(QApplication::focusWidget() == dialog.cmbPort ||
                QApplication::focusWidget() == dialog.cmbPort->lineEdit());
    dialog.done(TfrmCom::kResultCancel);
    frmCom = nullptr;
}

void TestDesktop::unlockOnKey()
{
    KeyregFixture f(true);
    TfrmCom dialog(f.createWindow());
    QVERIFY(showDialog(dialog));
    // The fields are locked some time after the show. Without this wait the check below could pass
    // on fields that were still enabled, with the key doing nothing.
    QTRY_VERIFY(!dialog.cmbParity->isEnabled());
    QTest::keySequence(&dialog, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    // The casts give the braced list a single element type, without which the loop does not
    // compile.
    for (QWidget* field :
         {static_cast<QWidget*>(dialog.cmbDataBits), static_cast<QWidget*>(dialog.cmbParity),
          static_cast<QWidget*>(dialog.cmbStopBits), static_cast<QWidget*>(dialog.cmbSendHead),
          static_cast<QWidget*>(dialog.cmbSendDlmt), static_cast<QWidget*>(dialog.cmbRecvDlmt),
          static_cast<QWidget*>(dialog.edtRecvTout)})
        QVERIFY2(field->isEnabled(), qPrintable(field->objectName()));
    dialog.done(TfrmCom::kResultCancel);
    frmCom = nullptr;
}

void TestDesktop::startTable_data()
{
    QTest::addColumn<QString>("given");       // file name in the fixture's folder
    QTest::addColumn<QString>("status");      // status panel 1 afterwards
    QTest::addColumn<QString>("cell");        // RS code of key 1
    QTest::addColumn<QString>("remembered");  // DataFile afterwards, a file name
    // In the two failing rows the cell is empty and not "R1", which shows that the remembered
    // table is not read as a substitute.
    QTest::newRow("a table") << "given.Csv"
                             << "given.Csv"
                             << "G1"
                             << "given.Csv";
    QTest::newRow("a missing file") << "missing.Csv"
                                    << "Can't Open ! ... missing.Csv"
                                    << ""
                                    << "remembered.Csv";
    QTest::newRow("not a table") << "picture.Csv"
                                 << "Can't Open ! ... picture.Csv"
                                 << ""
                                 << "remembered.Csv";
}

// keyreg FILE: the file is read at the first show in place of the remembered one and becomes the
// remembered file; one that cannot be read leaves the window empty with the status text, and
// the remembered file as it was.
void TestDesktop::startTable()
{
    QFETCH(QString, given);
    QFETCH(QString, status);
    QFETCH(QString, cell);
    QFETCH(QString, remembered);
    KeyregFixture f(false);
    writeFile(f.dir.filePath("given.Csv"), "ID:0C00\r\nKC:01,G1,given\r\n");
    writeFile(f.dir.filePath("remembered.Csv"), "KC:01,R1,remembered\r\n");
    // The length is passed because the data holds NUL bytes, at which the constructor would
    // otherwise stop: 8 + 4 + 4 = 16 bytes.
    writeFile(f.dir.filePath("picture.Csv"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // The path goes into the settings file in CP932, the encoding from which DataFile is decoded
    // at the end of this test.
    writeFile(f.iniPath(),
              "[FILE]\r\nDataFile=" + platform::toCp932(f.dir.filePath("remembered.Csv")) + "\r\n");
    TfrmMain* w = f.createWindow();
    w->SetStartTable(f.dir.filePath(given));
    w->FormShow();
    QCOMPARE(w->StatusText(1), status);
    QCOMPARE(w->Cell(1, 1), cell);
    QCOMPARE(platform::fromCp932(QByteArray::fromStdString(DataFile)), f.dir.filePath(remembered));
    // The open dialog points at the given file in the failing rows too, although DataFile keeps
    // the remembered one.
    QCOMPARE(w->OpenDialogFileName(), f.dir.filePath(given));
}

void TestDesktop::boxesOverTheWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a box without a parent") << "parentless";
    QTest::newRow("the error report with no active window") << "error report";
    QTest::newRow("a box of the window") << "child";
}

void TestDesktop::boxesOverTheWindow()
{
    QFETCH(QString, kind);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    QWindow* transient = nullptr;
    ModalResponder responder;
    // The parent is read while the box is open, since the box made by QMessageBox::warning() no
    // longer exists once the call returns. The handler also has to close the box, or exec() would
    // go on waiting.
    responder.handle([&transient](QWidget* box) {
        transient = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        ModalResponder::closeBox(box);
    });
    if (kind == "parentless") {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("確認"), QStringLiteral("text"),
                        QMessageBox::Ok);
        box.exec();
    } else if (kind == "error report") {
        // With the active window taken away, the report cannot find its parent through
        // QApplication::activeWindow().
        QApplication::setActiveWindow(nullptr);
        platform::showErrorReport(QStringLiteral("text"));
    } else {
        QMessageBox::warning(w, QStringLiteral("確認"), QStringLiteral("text"));
    }
    QCOMPARE(responder.seen().size(), size_t(1));
    // Checked separately, because two null pointers would pass the comparison that follows.
    QVERIFY(transient);
    QCOMPARE(transient, w->windowHandle());
}

// Creates the QApplication and runs the slots. The class is declared in a .cpp file, so the moc
// output has to be included below it.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
