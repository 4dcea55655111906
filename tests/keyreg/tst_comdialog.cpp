// The link settings dialog and its port search against pseudo-terminals linked as COM ports in
// a temporary port-link folder: the form as laid out, the filling from RS232C, the lock and the
// double click that lifts it, "設定" with its strict numbers, the ways of closing, the search on
// opening and from "接続ﾎﾟｰﾄ" with its boxes, and what the port box's tooltip says.

#include <QAbstractItemModel>
#include <QFile>
#include <QMessageBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "CodePage.h"
#include "D_ComDialog.h"
#include "KeyregFixture.h"
#include "ModalResponder.h"
#include "PortHolder.h"
#include "PortNames.h"
#include "PortUse.h"
#include "SerialPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

constexpr int kSearchDoneMs = 20000; // generous: CI runs everything in parallel under sanitizers

QStringList items(const QComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// Both ends are included: comNames(1, 12) gives the twelve names the port box starts with.
QStringList comNames(int from, int to)
{
    QStringList list;
    for (int n = from; n <= to; ++n)
        list << QStringLiteral("COM%1").arg(n);
    return list;
}

// The ten settings of the record as one comparable line (the flags are not settings).
QString settingsText(const TRS232C& r)
{
    // The strings hold CP932 bytes, so they are shown as hexadecimal. A blank or a byte that does
    // not print then shows up in a failed comparison.
    auto text = [](const std::string& s) {
        return QString::fromLatin1(QByteArray::fromStdString(s).toHex(' '));
    };
    // Each arg() call fills the lowest markers still left, so the calls must follow the order of
    // the numbers. The call with five texts fills %5 to %9 in one go, which leaves %10 for the
    // time-out.
    return QStringLiteral("PortName[%1] BaudRate=%2 ByteSize=%3 StopBits=%4 Parity[%5] SendHead[%6] "
                          "SendDlmt[%7] RecvHead[%8] RecvDlmt[%9] RecvTout=%10")
        .arg(text(r.PortName))
        .arg(r.BaudRate)
        .arg(r.ByteSize)
        .arg(r.StopBits)
        .arg(text(r.Parity), text(r.SendHead), text(r.SendDlmt), text(r.RecvHead), text(r.RecvDlmt))
        .arg(r.RecvTout);
}

// Key by key where the keys exist (so completion gets its chance); text that QTest cannot type
// (Japanese) is inserted as an input method would.
void typeInto(QLineEdit* edit, const QString& text)
{
    // The test is for ASCII, whatever the variable is called. A single character beyond it sends
    // the whole text through insert(), without key events.
    bool latin1 = true;
    for (QChar c : text)
        latin1 = latin1 && c.unicode() < 0x80;
    if (latin1)
        QTest::keyClicks(edit, text);
    else
        edit->insert(text);
}

// Gives the bytes in which the record keeps its names, for setting a field and for comparing it.
std::string cp932(const QString& text)
{
    return platform::toCp932(text).toStdString();
}

// A keyreg program in a temporary folder with its main window (for the status bar and as the
// window the dialog centres on) and the dialog; ptys are linked on request.
struct DialogRig
{
    // Declared first and therefore destroyed last: the main window and the port-link folder have
    // to be there as long as the dialog and the ptys.
    KeyregFixture fixture{false};
    TfrmMain* main = nullptr;
    std::vector<std::unique_ptr<modulesim::Pty>> ptys;
    std::unique_ptr<TfrmCom> dlg;
    QStringList shadowed;

    // With shadowReal false the default device names stay visible. That is for tests which look at
    // those names or link all 99 ports themselves.
    explicit DialogRig(bool shadowReal = true)
    {
        if (shadowReal)
            shadowRealDevices();
        // Creating the window fills the global record RS232C. A test that wants other values must
        // set them after building the rig and before open(), or they are overwritten here.
        main = fixture.createWindow(); // LoadSettings: the defaults, as the folder has no file
        SearchIdle = true;             // as after the main window's first activation
        AckReceived = false;
        dlg = std::make_unique<TfrmCom>(main);
        frmCom = dlg.get();
    }
    ~DialogRig()
    {
        // The dialog goes before the ptys, so it never sees its ports vanish, and before the
        // fixture that made its main window.
        dlg.reset();
        ptys.clear();
    }

    // A COM name whose default device node exists here (a UART at /dev/ttyS0, a USB adapter)
    // gets a dangling entry in the link folder, which takes precedence: the tests neither see
    // nor touch the machine's own serial ports. Nothing is opened to find them.
    void shadowRealDevices()
    {
        const std::string dir = fixture.portDir().toStdString();
        const std::string nowhere = fixture.dir.filePath(QStringLiteral("no-device")).toStdString();
        // The overloads with an error code do not throw, so a folder or link that exists already
        // does not end the test.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        for (int n = 1; n <= 99; ++n) {
            const std::string name = "COM" + std::to_string(n);
            // The name is resolved while the folder has no entry for it, so this gives the default
            // node. Asked after linking, it would answer with the link.
            const std::string device = platform::resolvePortDevice(name);
            struct stat st
            {
            };
            if (!device.empty() && ::stat(device.c_str(), &st) == 0) {
                std::filesystem::create_symlink(nowhere, dir + "/" + name, ec);
                shadowed << QString::fromStdString(name);
            }
        }
    }

    // Returns null when the pty cannot be made or linked, so callers that depend on the port must
    // check. The pointer is only lent. It stays valid when more ports are linked, because the
    // vector moves its unique_ptrs and not the Pty objects.
    modulesim::Pty* link(const std::string& name)
    {
        auto pty = std::make_unique<modulesim::Pty>();
        if (!pty->ok() || !pty->linkAs(fixture.portDir().toStdString(), name))
            return nullptr;
        ptys.push_back(std::move(pty));
        return ptys.back().get();
    }

    // Shows the dialog as the menu would (without its modal loop) and waits for the show-time
    // search to end.
    bool open()
    {
        dlg->show();
        // The condition is tested before the event loop runs, so isSearching() has to be true
        // already when show() returns, or the wait ends at once. False means that the search was
        // still running after 20 seconds.
        return QTest::qWaitFor([this] { return !dlg->isSearching(); }, kSearchDoneMs);
    }

    // True only if all seven fields agree. With some locked and some free it is false for either
    // argument, so a half-finished lock passes neither check. Port and speed are left out, as they
    // are never locked.
    bool framingEnabled(bool enabled) const
    {
        for (QWidget* w : std::initializer_list<QWidget*>{dlg->cmbDataBits, dlg->cmbParity, dlg->cmbStopBits,
                                                          dlg->cmbSendHead, dlg->cmbSendDlmt,
                                                          dlg->cmbRecvDlmt, dlg->edtRecvTout})
            if (w->isEnabled() != enabled)
                return false;
        return true;
    }
};

// Runs `action` once, from the event loop, right after the search lists its first port (so
// inside the pause that follows it).
void duringFirstPause(TfrmCom* dlg, std::function<void()> action)
{
    // The connection outlives this function, so the flag is shared with the lambda. It makes the
    // action run once although every further port inserts a row too.
    auto fired = std::make_shared<bool>(false);
    // The action usually refers to locals of the test, so the test must not return before the
    // search has listed a port. Rows inserted while no search runs do not count.
    QObject::connect(dlg->cmbPort->model(), &QAbstractItemModel::rowsInserted, dlg, [dlg, fired, action] {
        if (*fired || dlg->isSearching() == false)
            return;
        *fired = true;
        // Posting the action lets the row insertion finish first. It then runs when the search
        // next lets events through. With the dialog as context it is dropped if the dialog is
        // gone.
        QTimer::singleShot(0, dlg, action);
    });
}

// A double click where the pointer is: it goes to the widget under it and, where that one does
// not take it, on to its parents, as the window system would deliver it.
void doubleClickAt(QWidget* window, const QPoint& pos)
{
    // childAt() finds visible children only. A hidden widget such as the progress bar therefore
    // counts as the window's own background.
    QWidget* target = window->childAt(pos);
    if (!target)
        target = window;
    QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(window, pos));
}

QWidget* focusOwner()
{
    // Null when no widget of the application has the focus. Callers that use the result directly
    // need an active window first.
    QWidget* w = QApplication::focusWidget();
    // An editable combo box hands the focus to its line edit.
    if (w && qobject_cast<QComboBox*>(w->parentWidget()))
        return w->parentWidget();
    return w;
}

} // namespace

// Each test that runs builds its own DialogRig, so windows, ports and link folder start afresh
// with every data row. The record and the flags SearchIdle and AckReceived are globals, which the
// rig sets again each time.
class TestComDialog : public QObject
{
    Q_OBJECT

private slots:
    void formLayout_data();
    void formLayout();
    void captionsAndItems_data();
    void captionsAndItems();
    void fixedBorderAndNoDefaultButton();
    void centredOverTheMainWindow();
    void tabOrder();

    void showPutsRecordValuesAsText();
    void framingLockedUntilBackgroundDoubleClick();
    void escapeAndEnterDoNothing();

    void configuredPortFreeNeedsNoScan();
    void scanListsThePortsThatOpen();
    void noFreePortKeepsTheOldName();
    void searchOfAbsentPortsIsQuick();
    void typedPortIsNotTheFirstTry();
    void answerNoChangesNothing();
    void foundPortThenCancelKeepsItInTheRecord();

    void okStoresUntilTheFirstBadNumber_data();
    void okStoresUntilTheFirstBadNumber();
    void timeOutText_data();
    void timeOutText();
    void namesAreStoredAsTyped_data();
    void namesAreStoredAsTyped();
    void recvHeadSurvivesEveryEnd();
    void modalResults_data();
    void modalResults();
    void closeDuringShowSearchIsDropped();
    void requestsDuringButtonSearch_data();
    void requestsDuringButtonSearch();

    void portTipShowsTheDevice_data();
    void portTipShowsTheDevice();
    void portInUseIsPassedOver_data();
    void portInUseIsPassedOver();
    void searchOfHeldPortsReadsProcOnce();

    void screenshots();
};

// ---------------------------------------------------------------------------------------------

void TestComDialog::formLayout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // width -1: a label, whose size follows its text

    // Positions are relative to the parent. cmbPort at 96,16 in a group at 8,8 is at 104,24 on the
    // form, which is what the double-click tests reckon with.
    auto row = [](const char* name, const char* parent, int x, int y, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << QRect(x, y, w, h);
    };
    row("gbCompara", "frmCom", 8, 8, 193, 141);
    row("btnPort", "gbCompara", 16, 16, 65, 20);
    row("cmbPort", "gbCompara", 96, 16, 89, 20);
    row("lblSpeed", "gbCompara", 24, 44, -1, -1);
    row("cmbSpeed", "gbCompara", 96, 40, 89, 20);
    row("lblDataBits", "gbCompara", 24, 68, -1, -1);
    row("cmbDataBits", "gbCompara", 96, 64, 89, 20);
    row("lblParity", "gbCompara", 24, 92, -1, -1);
    row("cmbParity", "gbCompara", 96, 88, 89, 20);
    row("lblStopBits", "gbCompara", 24, 116, -1, -1);
    row("cmbStopBits", "gbCompara", 96, 112, 89, 20);
    row("gbSend", "frmCom", 208, 8, 165, 69);
    row("lblSendHead", "gbSend", 24, 20, -1, -1);
    row("cmbSendHead", "gbSend", 88, 16, 65, 20);
    row("lblSendDlmt", "gbSend", 24, 44, -1, -1);
    row("cmbSendDlmt", "gbSend", 88, 40, 65, 20);
    row("gbRecv", "frmCom", 208, 80, 165, 69);
    row("lblRecvDlmt", "gbRecv", 24, 20, -1, -1);
    row("cmbRecvDlmt", "gbRecv", 88, 16, 65, 20);
    row("lblRecvTout", "gbRecv", 24, 44, -1, -1);
    row("edtRecvTout", "gbRecv", 88, 40, 49, 20);
    row("lblRecvToutUnit", "gbRecv", 140, 48, -1, -1);
    row("btnOk", "frmCom", 212, 156, 75, 25);
    row("btnCancel", "frmCom", 296, 156, 75, 25);
    row("prgBar", "frmCom", 8, 160, 193, 13);
}

void TestComDialog::formLayout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    DialogRig rig;
    // Controls are looked up by object name, so renaming one in the dialog breaks this table even
    // if nothing moves.
    auto* w = rig.dlg->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // QRect(x, y, -1, -1) still has the right top left corner, so a label's position is checked
    // while its size is left to the font.
    if (geometry.width() < 0)
        QCOMPARE(w->pos(), geometry.topLeft());
    else
        QCOMPARE(w->geometry(), geometry);
}

void TestComDialog::captionsAndItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption"); // text or title; empty for combo boxes
    QTest::addColumn<QStringList>("itemList");

    const QStringList dlmt{"無し", "ETX", "CR", "LF", "CRLF"};
    QTest::newRow("gbCompara") << "gbCompara"
                               << "通信パラメータ" << QStringList();
    QTest::newRow("btnPort") << "btnPort"
                             << "接続ﾎﾟｰﾄ" << QStringList();
    QTest::newRow("cmbPort") << "cmbPort"
                             << "" << comNames(1, 12);
    // The box starts with twelve names although the search goes up to COM99. A scan replaces this
    // list with the ports that opened.
    QTest::newRow("lblSpeed") << "lblSpeed"
                              << "ボーレート" << QStringList();
    QTest::newRow("cmbSpeed") << "cmbSpeed"
                              << "" << QStringList{"1200",  "2400",  "4800",  "9600",  "19200",
                                                   "38400", "57600", "76800", "96000", "115200"};
    QTest::newRow("lblDataBits") << "lblDataBits"
                                 << "データビット" << QStringList();
    QTest::newRow("cmbDataBits") << "cmbDataBits"
                                 << "" << QStringList{"7", "8"};
    QTest::newRow("lblParity") << "lblParity"
                               << "パリティ" << QStringList();
    QTest::newRow("cmbParity") << "cmbParity"
                               << "" << QStringList{"NONE", "ODD", "EVEN"};
    QTest::newRow("lblStopBits") << "lblStopBits"
                                 << "ストップビット" << QStringList();
    QTest::newRow("cmbStopBits") << "cmbStopBits"
                                 << "" << QStringList{"1", "2"};
    QTest::newRow("gbSend") << "gbSend"
                            << "送信条件" << QStringList();
    QTest::newRow("lblSendHead") << "lblSendHead"
                                 << "ヘッダー" << QStringList();
    QTest::newRow("cmbSendHead") << "cmbSendHead"
                                 << "" << QStringList{"無し", "STX"};
    QTest::newRow("lblSendDlmt") << "lblSendDlmt"
                                 << "デリミタ" << QStringList();
    QTest::newRow("cmbSendDlmt") << "cmbSendDlmt"
                                 << "" << dlmt;
    QTest::newRow("gbRecv") << "gbRecv"
                            << "受信条件" << QStringList();
    QTest::newRow("lblRecvDlmt") << "lblRecvDlmt"
                                 << "デリミタ" << QStringList();
    QTest::newRow("cmbRecvDlmt") << "cmbRecvDlmt"
                                 << "" << dlmt;
    QTest::newRow("lblRecvTout") << "lblRecvTout"
                                 << "タイムアウト" << QStringList();
    QTest::newRow("lblRecvToutUnit") << "lblRecvToutUnit"
                                     << "mS" << QStringList();
    QTest::newRow("btnOk") << "btnOk"
                           << "設定" << QStringList();
    QTest::newRow("btnCancel") << "btnCancel"
                               << "キャンセル" << QStringList();
}

void TestComDialog::captionsAndItems()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QStringList, itemList);
    DialogRig rig;
    QObject* o = rig.dlg->findChild<QObject*>(name);
    QVERIFY2(o, qPrintable(name));
    if (auto* box = qobject_cast<QComboBox*>(o)) {
        // All the boxes must be editable, because the record may hold values that are no item.
        // setEditText() in the later tests needs it as well.
        QVERIFY(box->isEditable());
        QCOMPARE(items(box), itemList);
    } else if (auto* group = qobject_cast<QGroupBox*>(o)) {
        QCOMPARE(group->title(), caption);
    } else if (auto* label = qobject_cast<QLabel*>(o)) {
        QCOMPARE(label->text(), caption);
    } else if (auto* button = qobject_cast<QAbstractButton*>(o)) {
        // Asking for the common base class covers the tool button btnPort and the two push buttons
        // alike.
        QCOMPARE(button->text(), caption);
    } else {
        // A row for another kind of control fails here and does not pass unchecked.
        QFAIL("unexpected kind of control");
    }
}

void TestComDialog::fixedBorderAndNoDefaultButton()
{
    DialogRig rig;
    TfrmCom* d = rig.dlg.get();
    QCOMPARE(d->windowTitle(), QStringLiteral("通信パラメータの設定"));
    QCOMPARE(d->size(), QSize(381, 188));
    // Equal minimum and maximum sizes are what keep the border from being dragged.
    QCOMPARE(d->minimumSize(), QSize(381, 188));
    QCOMPARE(d->maximumSize(), QSize(381, 188));
    const Qt::WindowFlags flags = d->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(d->font().pixelSize(), 12);
    QVERIFY(d->btnPort->autoRaise());
    // A tool button takes the focus by Tab alone unless told otherwise. The stronger policy lets a
    // click focus it as well.
    QCOMPARE(d->btnPort->focusPolicy(), Qt::StrongFocus);
    // QDialog may pick a default button when it is shown, from those with autoDefault set. The
    // buttons are therefore looked at only after opening.
    QVERIFY(rig.open());
    QVERIFY(!d->btnOk->isDefault());
    QVERIFY(!d->btnOk->autoDefault());
    QVERIFY(!d->btnCancel->isDefault());
    QVERIFY(!d->btnCancel->autoDefault());
    QVERIFY(d->prgBar->isHidden());
}

void TestComDialog::centredOverTheMainWindow()
{
    DialogRig rig;
    // COM3 is the name in the default settings. With it linked, the search on opening succeeds at
    // its first try and no scan runs. Many tests below link it for that reason.
    rig.link("COM3");
    auto centredOver = [&](const QRect& mainGeometry) {
        rig.main->setGeometry(mainGeometry);
        if (!rig.open())
            return false;
        // The offset is taken while the dialog is still open. The click after it closes the
        // dialog, so that the next call shows it again and has it placed anew.
        const QPoint offset = rig.dlg->geometry().center() - rig.main->geometry().center();
        rig.dlg->btnCancel->click();
        // Qt allows for the window frame it cannot know yet, some tens of pixels.
        return std::abs(offset.x()) <= 50 && std::abs(offset.y()) <= 50;
    };
    QVERIFY(centredOver(QRect(60, 60, 500, 420)));
    QVERIFY(centredOver(QRect(300, 150, 460, 400))); // the main window moved: the dialog follows
}

void TestComDialog::tabOrder()
{
    DialogRig rig;
    rig.link("COM3");
    QVERIFY(rig.open());
    rig.dlg->activateWindow();
    // Keyboard focus is given only within the active window, so without this wait focusOwner()
    // could be null.
    QVERIFY(QTest::qWaitForWindowActive(rig.dlg.get()));
    rig.dlg->FormDblClick(); // locked fields are skipped by the Tab key
    // The list ends with its first entry again: 13 entries for 12 Tab presses, which proves that
    // the order closes into a ring.
    const QList<QWidget*> order{rig.dlg->cmbPort,     rig.dlg->btnPort,     rig.dlg->cmbSpeed,
                                rig.dlg->cmbDataBits, rig.dlg->cmbParity,   rig.dlg->cmbStopBits,
                                rig.dlg->cmbSendHead, rig.dlg->cmbSendDlmt, rig.dlg->cmbRecvDlmt,
                                rig.dlg->edtRecvTout, rig.dlg->btnOk,       rig.dlg->btnCancel,
                                rig.dlg->cmbPort};
    rig.dlg->cmbPort->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focusOwner(), order[0]);
    for (int i = 1; i < order.size(); ++i) {
        // The key goes to the widget that has the focus, which for an editable box is its line
        // edit and not the box.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Names are compared, not pointers, so that a failure tells which two controls were mixed
        // up.
        QCOMPARE(focusOwner()->objectName(), order[i]->objectName());
    }
}

// ---------------------------------------------------------------------------------------------

void TestComDialog::showPutsRecordValuesAsText()
{
    DialogRig rig;
    // COM25 is not among the twelve items, and it can be opened. The name must therefore appear as
    // text without a scan and without a new item.
    QVERIFY(rig.link("COM25"));
    RS232C.PortName = "COM25";
    // Most of these values are in no list: 14400 is no speed item, and 5 is neither 7 nor 8. They
    // must be shown as they are, not replaced by the nearest item.
    RS232C.BaudRate = 14400;
    RS232C.ByteSize = 5;
    RS232C.Parity = "MARK";
    RS232C.StopBits = 0;
    RS232C.SendHead = cp932(QStringLiteral("無し"));
    RS232C.SendDlmt = "BCC";
    RS232C.RecvDlmt = "TAB";
    // The largest 32-bit value must be shown as unsigned. Treated as signed it would read -1.
    RS232C.RecvTout = 4294967295u;
    const QStringList speedItems = items(rig.dlg->cmbSpeed);
    QVERIFY(rig.open());
    TfrmCom* d = rig.dlg.get();
    // Tag is 1 while the dialog is open and 0 once it has ended, as the tests of the endings
    // check.
    QCOMPARE(d->Tag, 1);
    QCOMPARE(d->cmbPort->currentText(), QStringLiteral("COM25"));
    QCOMPARE(d->cmbSpeed->currentText(), QStringLiteral("14400"));
    QCOMPARE(d->cmbDataBits->currentText(), QStringLiteral("5"));
    QCOMPARE(d->cmbParity->currentText(), QStringLiteral("MARK"));
    QCOMPARE(d->cmbStopBits->currentText(), QStringLiteral("0"));
    QCOMPARE(d->cmbSendHead->currentText(), QStringLiteral("無し"));
    QCOMPARE(d->cmbSendDlmt->currentText(), QStringLiteral("BCC"));
    QCOMPARE(d->cmbRecvDlmt->currentText(), QStringLiteral("TAB"));
    QCOMPARE(d->edtRecvTout->text(), QStringLiteral("4294967295"));
    QCOMPARE(items(d->cmbPort), comNames(1, 12));
    QCOMPARE(items(d->cmbSpeed), speedItems);
    QCOMPARE(d->cmbSendDlmt->count(), 5);
    QCOMPARE(d->cmbRecvDlmt->count(), 5);
    // The search opened COM25 to try it and must have closed it again.
    QVERIFY(!RS232C.PortOpen);
}

void TestComDialog::framingLockedUntilBackgroundDoubleClick()
{
    DialogRig rig;
    rig.link("COM3");
    QVERIFY(rig.open());
    TfrmCom* d = rig.dlg.get();
    QVERIFY(rig.framingEnabled(false));
    for (QWidget* w :
         std::initializer_list<QWidget*>{d->cmbPort, d->cmbSpeed, d->btnPort, d->btnOk, d->btnCancel})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));

    // Not the background: a group box's own area, a label, a locked combo box, the port box.
    const QPoint notBackground[] = {QPoint(215, 70), QPoint(36, 104), QPoint(150, 106), QPoint(150, 34)};
    for (const QPoint& p : notBackground) {
        doubleClickAt(d, p);
        QVERIFY2(rig.framingEnabled(false), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    }
    // The bottom strip where the hidden progress bar sits is background.
    doubleClickAt(d, QPoint(100, 175));
    QVERIFY(rig.framingEnabled(true));

    d->btnCancel->click();
    QVERIFY(rig.open());
    QVERIFY(rig.framingEnabled(false)); // locked again at the next opening
    // gbCompara ends at x 200 and gbSend starts at 208, so x 204 meets no child widget.
    doubleClickAt(d, QPoint(204, 60));  // the gap between the groups
    QVERIFY(rig.framingEnabled(true));
}

void TestComDialog::escapeAndEnterDoNothing()
{
    DialogRig rig;
    rig.link("COM3");
    QVERIFY(rig.open());
    TfrmCom* d = rig.dlg.get();
    // Counting finished() also catches an end that a later show would hide from isVisible().
    QSignalSpy finished(d, &QDialog::finished);
    // QDialog itself rejects on Escape, so the dialog has to swallow this key for the test to
    // pass.
    QTest::keyClick(d, Qt::Key_Escape);
    QTest::keyClick(d->btnOk, Qt::Key_Return);
    QTest::keyClick(d->btnCancel, Qt::Key_Enter);
    QTest::keyClick(d->cmbPort->lineEdit(), Qt::Key_Return);
    QTest::keyClick(d->edtRecvTout, Qt::Key_Return);
    QVERIFY(d->isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(items(d->cmbPort), comNames(1, 12)); // Enter did not make the text an item either
}

// ---------------------------------------------------------------------------------------------

void TestComDialog::configuredPortFreeNeedsNoScan()
{
    DialogRig rig;
    modulesim::Pty* com3 = rig.link("COM3");
    QVERIFY(com3);
    // A marker text: had the search written anything to the status bar, the comparison below would
    // find it gone.
    rig.main->SetStatusText(0, QStringLiteral("untouched"));
    QList<int> progress;
    // The bar reports each change of its value. An empty list afterwards shows that no scan took
    // place, not just that the bar is hidden again.
    connect(rig.dlg->prgBar, &QProgressBar::valueChanged, rig.dlg.get(), [&](int v) { progress << v; });
    QVERIFY(rig.open());
    TfrmCom* d = rig.dlg.get();
    QVERIFY(progress.isEmpty());
    QVERIFY(d->prgBar->isHidden());
    QCOMPARE(items(d->cmbPort), comNames(1, 12));
    QCOMPARE(d->cmbPort->currentText(), QStringLiteral("COM3"));
    QCOMPARE(RS232C.PortName, std::string("COM3"));
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(SearchIdle);
    QCOMPARE(rig.main->StatusText(0), QStringLiteral("untouched"));
    // Nothing holds the port afterwards.
    QVERIFY(platform::SerialPort::open(com3->slavePath()));

    ModalResponder boxes;
    // One answer is enough for the two boxes: it goes to the question, and the result box needs no
    // particular reply.
    boxes.answer(QMessageBox::Yes);
    // click() returns only after the question, the search and the result box are over, so both
    // boxes can be examined at once.
    d->btnPort->click();
    QCOMPARE(int(boxes.seen().size()), 2);
    const SeenBox& ask = boxes.seen()[0];
    QCOMPARE(ask.title, QStringLiteral("COM Port Search"));
    QCOMPARE(ask.text, QStringLiteral("Connect the Serial Cable"));
    QCOMPARE(ask.icon, QMessageBox::Warning);
    QCOMPARE(ask.buttons, QMessageBox::Yes | QMessageBox::No);
    const SeenBox& result = boxes.seen()[1];
    QCOMPARE(result.title, QStringLiteral("Completed"));
    QCOMPARE(result.text, QStringLiteral("A connection has been found on COM3"));
    QCOMPARE(result.icon, QMessageBox::NoIcon);
    QCOMPARE(result.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(progress.isEmpty());
    QCOMPARE(items(d->cmbPort), comNames(1, 12));
    QVERIFY(d->isVisible());
}

void TestComDialog::scanListsThePortsThatOpen()
{
    DialogRig rig;
    QVERIFY(rig.link("COM1"));
    QVERIFY(rig.link("COM2"));
    QVERIFY(rig.link("COM5"));
    // COM2 is held by someone else: it does not open, so it is not listed.
    const std::unique_ptr<platform::SerialPort> holder = platform::SerialPort::open("COM2");
    QVERIFY(holder);
    // A copy of the whole record. Later this copy with just the port name changed must equal the
    // record, which shows that a search touches no other setting.
    const TRS232C before = RS232C; // COM3, which has no link and no device here
    TfrmCom* d = rig.dlg.get();

    QList<int> progress;
    bool barHiddenWhileScanning = false;
    connect(d->prgBar, &QProgressBar::valueChanged, d, [&](int v) {
        progress << v;
        // Value 0 is exempt, as the bar may be set to its start before it is shown. From 1 on it
        // must be visible.
        if (v > 0 && !d->prgBar->isVisible())
            barHiddenWhileScanning = true;
    });
    // At each port that opened: the bar's position, the record, the status bar.
    QStringList atFound;
    // A row is inserted while the port that was found is still open, so this catches the state in
    // the middle of the search, which is gone when open() returns.
    connect(d->cmbPort->model(), &QAbstractItemModel::rowsInserted, d, [&] {
        atFound << QStringLiteral("%1@%2 open=%3 idle=%4")
                       .arg(QString::fromStdString(RS232C.PortName))
                       .arg(d->prgBar->value())
                       .arg(RS232C.PortOpen)
                       .arg(SearchIdle);
    });

    QVERIFY(rig.open());
    // The bar stands one below the port number while that port is tried: 0 for COM1 and 4 for
    // COM5. COM2 is missing because it is held. The flags show an open port and a search in
    // progress.
    QCOMPARE(atFound, (QStringList{"COM1@0 open=1 idle=0", "COM5@4 open=1 idle=0"}));
    QList<int> expectedProgress;
    // One value for each of the 99 ports, from 0 for COM1 to 98 for COM99. The maximum of 99 is
    // never reached, and the bar is simply hidden at the end.
    for (int v = 0; v <= 98; ++v)
        expectedProgress << v;
    QCOMPARE(progress, expectedProgress);
    QVERIFY(!barHiddenWhileScanning);
    QVERIFY(d->prgBar->isHidden());
    QCOMPARE(d->prgBar->maximum(), 99);
    QCOMPARE(items(d->cmbPort), (QStringList{"COM1", "COM5"}));
    // The scan does not stop at COM1. It goes through all the names, and the last port that opened
    // becomes both the text and the record's name.
    QCOMPARE(d->cmbPort->currentText(), QStringLiteral("COM5"));
    TRS232C expected = before;
    expected.PortName = "COM5";
    QCOMPARE(settingsText(RS232C), settingsText(expected));
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(!RS232C.RecvRunning);
    QVERIFY(!PortHandle);
    QVERIFY(SearchIdle);
    QCOMPARE(rig.main->StatusText(0), QStringLiteral("COM5:OK")); // although closed again

    // From the button: the first try now opens COM5 at once.
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    d->btnPort->click();
    QCOMPARE(int(boxes.seen().size()), 2);
    QCOMPARE(boxes.seen()[1].text, QStringLiteral("A connection has been found on COM5"));
    // The list of the first scan survives, because a first try that succeeds does not rebuild it.
    QCOMPARE(items(d->cmbPort), (QStringList{"COM1", "COM5"}));
}

void TestComDialog::noFreePortKeepsTheOldName()
{
    DialogRig rig;
    RS232C.PortName = "COM7";
    // A speed other than the default of 19200, so that a record reset to its defaults would be
    // noticed.
    RS232C.BaudRate = 38400;
    const TRS232C before = RS232C;
    rig.main->SetStatusText(0, QStringLiteral("untouched"));
    QVERIFY(rig.open());
    TfrmCom* d = rig.dlg.get();
    // The scan empties the list, but the edit field keeps the configured name. The user can still
    // see which port was set.
    QCOMPARE(d->cmbPort->count(), 0);
    QCOMPARE(d->cmbPort->currentText(), QStringLiteral("COM7"));
    QCOMPARE(settingsText(RS232C), settingsText(before));
    QVERIFY(d->prgBar->isHidden());
    QCOMPARE(rig.main->StatusText(0), QStringLiteral("untouched"));

    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    d->btnPort->click();
    // The 100 tries are the configured name and then COM1 to COM99, so COM7 is tried twice.
    QCOMPARE(int(boxes.seen().size()), 2); // no "Can't Open" box for any of the 100 tries
    QCOMPARE(boxes.seen()[1].title, QStringLiteral("Completed"));
    QCOMPARE(boxes.seen()[1].text, QStringLiteral("Unknown COM port !"));
    QCOMPARE(boxes.seen()[1].icon, QMessageBox::NoIcon);
    QCOMPARE(d->cmbPort->count(), 0);
    QCOMPARE(settingsText(RS232C), settingsText(before));
}

void TestComDialog::searchOfAbsentPortsIsQuick()
{
    DialogRig rig;
    RS232C.PortName = "COM3";
    // Opening runs a first search. The one measured below is a second, called directly and
    // therefore without message boxes.
    QVERIFY(rig.open());
    QElapsedTimer timer;
    timer.start();
    const bool found = rig.dlg->SearchPort();
    const qint64 ns = timer.nsecsElapsed();
    QVERIFY(!found);
    QVERIFY(SearchIdle);
    QCOMPARE(rig.dlg->cmbPort->count(), 0);
    // The time is only printed. There is no limit to fail on, since a loaded machine could exceed
    // one.
    qInfo("search of COM3 and COM1..COM99, none present: %.2f ms (%lld names shadowed by a dangling "
          "link because a device node exists: %s)",
          double(ns) / 1e6, qlonglong(rig.shadowed.size()), qPrintable(rig.shadowed.join(u',')));
}

void TestComDialog::typedPortIsNotTheFirstTry()
{
    DialogRig rig;
    QVERIFY(rig.link("COM3"));
    QVERIFY(rig.open());
    TfrmCom* d = rig.dlg.get();
    // setEditText() changes the box only. The record still says COM3, and the search begins with
    // the record's name, not with the text.
    d->cmbPort->setEditText(QStringLiteral("COM7")); // not present
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    d->btnPort->click();
    QCOMPARE(int(boxes.seen().size()), 2);
    QCOMPARE(boxes.seen()[1].text, QStringLiteral("A connection has been found on COM3"));
    QCOMPARE(d->cmbPort->currentText(), QStringLiteral("COM7")); // the typed text stays
    QCOMPARE(items(d->cmbPort), comNames(1, 12));
    QCOMPARE(RS232C.PortName, std::string("COM3"));
}

void TestComDialog::answerNoChangesNothing()
{
    DialogRig rig;
    QVERIFY(rig.link("COM3"));
    QVERIFY(rig.open());
    TfrmCom* d = rig.dlg.get();
    // Changed behind the dialog's back. If "No" started a search all the same, COM8 would fail,
    // and the scan would leave COM3 and COM9 in the list in place of the twelve names.
    RS232C.PortName = "COM8"; // absent: a search would rebuild the list
    QVERIFY(rig.link("COM9"));
    const TRS232C before = RS232C;
    ModalResponder boxes;
    boxes.answer(QMessageBox::No);
    d->btnPort->click();
    QCOMPARE(int(boxes.seen().size()), 1);
    QCOMPARE(items(d->cmbPort), comNames(1, 12));
    QCOMPARE(settingsText(RS232C), settingsText(before));
}

void TestComDialog::foundPortThenCancelKeepsItInTheRecord()
{
    DialogRig rig;
    QVERIFY(rig.link("COM5"));
    QVERIFY(rig.open()); // COM3 absent: the scan finds COM5
    QCOMPARE(RS232C.PortName, std::string("COM5"));
    rig.dlg->btnCancel->click();
    // The dialog ends with 1 for "設定" and 2 for cancelling. The value 2 is its own, as
    // QDialog::Rejected is 0.
    QCOMPARE(rig.dlg->result(), 2);
    QVERIFY(!rig.dlg->isVisible());
    // Cancelling does not take back what the search put into the record. It only leaves the fields
    // of the form unread.
    QCOMPARE(RS232C.PortName, std::string("COM5"));
    QVERIFY(!QFile::exists(rig.fixture.iniPath())); // the dialog itself never writes the file
}

// ---------------------------------------------------------------------------------------------

void TestComDialog::okStoresUntilTheFirstBadNumber_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<QString>("bad");
    // The order is port name, speed, data bits, parity, stop bits, then the rest. A bad speed
    // leaves 1 field stored, bad data bits leave 2, and bad stop bits leave 4.
    QTest::addColumn<int>("storedFields"); // how many leading fields of the order are stored

    QTest::newRow("letters in the speed") << "abc"
                                          << "7"
                                          << "2"
                                          << "abc" << 1;
    QTest::newRow("empty speed") << ""
                                 << "7"
                                 << "2"
                                 << "" << 1;
    QTest::newRow("speed with a trailing letter") << "9600x"
                                                  << "7"
                                                  << "2"
                                                  << "9600x" << 1;
    QTest::newRow("data bits") << "9600"
                               << "seven"
                               << "2"
                               << "seven" << 2;
    QTest::newRow("stop bits") << "9600"
                               << "7"
                               << "1.5"
                               << "1.5" << 4;
    // 4294967296 is 2 to the 32nd, one more than 32 bits can hold. It is refused and not cut down
    // to 0.
    QTest::newRow("speed beyond 32 bits") << "4294967296"
                                          << "7"
                                          << "2"
                                          << "4294967296" << 1;
}

void TestComDialog::okStoresUntilTheFirstBadNumber()
{
    QFETCH(QString, speed);
    QFETCH(QString, dataBits);
    QFETCH(QString, stopBits);
    QFETCH(QString, bad);
    QFETCH(int, storedFields);

    DialogRig rig;
    QVERIFY(rig.link("COM3"));
    // COM4 is neither the port in the record nor one the search on opening reaches. Finding it in
    // the record later proves that "設定" stored the text.
    QVERIFY(rig.link("COM4"));
    QVERIFY(rig.open());
    TfrmCom* d = rig.dlg.get();
    const TRS232C before = RS232C;
    d->FormDblClick();
    d->cmbPort->setEditText(QStringLiteral("COM4"));
    d->cmbSpeed->setEditText(speed);
    d->cmbDataBits->setEditText(dataBits);
    d->cmbParity->setEditText(QStringLiteral("ODD"));
    d->cmbStopBits->setEditText(stopBits);
    // The header and the time-out come after the stop bits in the order. They are valid in each
    // row, yet must not be stored while an earlier number is bad.
    d->cmbSendHead->setEditText(QStringLiteral("STX"));
    d->edtRecvTout->setText(QStringLiteral("250"));

    ModalResponder boxes;
    QTest::mouseClick(d->btnOk, Qt::LeftButton);
    QVERIFY(boxes.waitForBoxes(1));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("'%1' is not a valid integer value").arg(bad));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen()[0].title, QGuiApplication::applicationDisplayName());
    QVERIFY(d->isVisible());
    // The failed press must not leave a result behind, and Tag still says that the dialog is open.
    QCOMPARE(d->result(), 0);
    QCOMPARE(d->Tag, 1);

    // The fields before the bad one keep their new values, as nothing is rolled back. With "abc"
    // as the speed the record has COM4 but still the old speed.
    TRS232C expected = before;
    expected.PortName = "COM4";
    if (storedFields >= 2)
        expected.BaudRate = 9600;
    if (storedFields >= 4) {
        expected.ByteSize = 7;
        expected.Parity = "ODD";
    }
    QCOMPARE(settingsText(RS232C), settingsText(expected));

    // Corrected, the same press goes through.
    d->cmbSpeed->setEditText(QStringLiteral("9600"));
    d->cmbDataBits->setEditText(QStringLiteral("7"));
    d->cmbStopBits->setEditText(QStringLiteral("2"));
    QTest::mouseClick(d->btnOk, Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), 1);
    expected.BaudRate = 9600;
    expected.ByteSize = 7;
    expected.Parity = "ODD";
    expected.StopBits = 2;
    expected.SendHead = "STX";
    expected.RecvTout = 250;
    QCOMPARE(settingsText(RS232C), settingsText(expected));
    // Still the one box from the first press: the second raised no message.
    QCOMPARE(int(boxes.seen().size()), 1);
    QVERIFY(SearchIdle);
    // Tag is back at 0 after the accepted press, while the refused one had left it at 1.
    QCOMPARE(d->Tag, 0);
}

void TestComDialog::timeOutText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("stored");

    QTest::newRow("plain") << "250" << 250u;
    QTest::newRow("emptied") << "" << 100u;
    // The time-out is not strict like the numbers in the boxes: text that is no number is stored
    // as 100 without a message.
    QTest::newRow("letters") << "abc" << 100u;
    QTest::newRow("number and unit") << "250mS" << 100u;
    // A hexadecimal prefix is understood: 0x1F4 is 256 + 240 + 4 = 500.
    QTest::newRow("hexadecimal") << "0x1F4" << 500u;
    QTest::newRow("zero") << "0" << 0u;
    // The 32 bits of -1 read as unsigned are 4294967295, so this row and the next store the same
    // value. One more, in the last row, no longer fits and falls back to 100.
    QTest::newRow("minus one keeps its 32 bits") << "-1" << 4294967295u;
    QTest::newRow("largest unsigned, as shown") << "4294967295" << 4294967295u;
    QTest::newRow("beyond 32 bits") << "4294967296" << 100u;
}

void TestComDialog::timeOutText()
{
    QFETCH(QString, text);
    QFETCH(uint, stored);
    DialogRig rig;
    QVERIFY(rig.link("COM3"));
    // 777 occurs in no row. A stored 100 is therefore the fallback and not the old value left in
    // place.
    RS232C.RecvTout = 777;
    QVERIFY(rig.open());
    rig.dlg->FormDblClick();
    QLineEdit* edit = rig.dlg->edtRecvTout;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    // The text went in by keys, so a validator or a length limit on the field would already have
    // changed it here.
    QCOMPARE(edit->text(), text);
    ModalResponder boxes;
    QTest::mouseClick(rig.dlg->btnOk, Qt::LeftButton);
    QCOMPARE(rig.dlg->result(), 1);
    QCOMPARE(RS232C.RecvTout, uint32_t(stored));
    QVERIFY(boxes.seen().empty());
}

void TestComDialog::namesAreStoredAsTyped_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");

    QTest::newRow("BCC as send delimiter") << "cmbSendDlmt"
                                           << "BCC";
    QTest::newRow("BCC as receive delimiter") << "cmbRecvDlmt"
                                              << "BCC";
    QTest::newRow("lower-case stx") << "cmbSendHead"
                                    << "stx";
    // An upper-case CR is in the list. Completion that ignores case could turn the typed text into
    // that item, which must not happen.
    QTest::newRow("lower-case cr, an item in upper case") << "cmbSendDlmt"
                                                          << "cr";
    QTest::newRow("blanks kept") << "cmbParity"
                                 << " ODD ";
    QTest::newRow("Japanese") << "cmbSendHead"
                              << "無し";
    QTest::newRow("a port name of its own") << "cmbPort"
                                            << "/dev/ttyUSB0";
}

void TestComDialog::namesAreStoredAsTyped()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    DialogRig rig;
    QVERIFY(rig.link("COM3"));
    QVERIFY(rig.open());
    rig.dlg->FormDblClick();
    auto* combo = rig.dlg->findChild<QComboBox*>(box);
    QVERIFY(combo);
    // Taken after opening, to show at the end that storing a typed name does not add it to the
    // box.
    const QStringList before = items(combo);
    // The field is cleared and filled by hand, not with setEditText(), because only typing brings
    // completion into play.
    combo->lineEdit()->selectAll();
    QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
    typeInto(combo->lineEdit(), typed);
    QCOMPARE(combo->currentText(), typed); // no completion has changed it
    QTest::mouseClick(rig.dlg->btnOk, Qt::LeftButton);
    QCOMPARE(rig.dlg->result(), 1);
    const std::string bytes = cp932(typed);
    // The last branch stands for cmbPort. A row for a box not named here would be compared with
    // the port name, so it needs a branch of its own.
    const std::string stored = box == "cmbSendDlmt"   ? RS232C.SendDlmt
                               : box == "cmbRecvDlmt" ? RS232C.RecvDlmt
                               : box == "cmbSendHead" ? RS232C.SendHead
                               : box == "cmbParity"   ? RS232C.Parity
                                                      : RS232C.PortName;
    QCOMPARE(QByteArray::fromStdString(stored).toHex(' '), QByteArray::fromStdString(bytes).toHex(' '));
    QCOMPARE(items(combo), before);
}

void TestComDialog::recvHeadSurvivesEveryEnd()
{
    DialogRig rig;
    QVERIFY(rig.link("COM3"));
    const std::string head = cp932(QStringLiteral("ＳＴＸ手書き"));
    // The form has no control for the receive header. "設定" has to carry the old bytes through, and
    // the other endings must not touch them.
    RS232C.RecvHead = head;
    TfrmCom* d = rig.dlg.get();
    // The four endings run one after the other on the same dialog and record, so each starts from
    // what the one before has left.
    const std::function<void()> ends[] = {
        [d] { d->btnOk->click(); },
        [d] { d->btnCancel->click(); },
        [d] { d->close(); },
        [d] {
            d->FormDblClick();
            d->cmbRecvDlmt->setEditText(QStringLiteral("LF"));
            d->btnOk->click();
        },
    };
    for (const auto& end : ends) {
        QVERIFY(rig.open());
        end();
        QVERIFY(!d->isVisible());
        QCOMPARE(QByteArray::fromStdString(RS232C.RecvHead), QByteArray::fromStdString(head));
    }
    // Shows that the last ending really wrote the record, so the header survived an actual change
    // and not a press without effect.
    QCOMPARE(RS232C.RecvDlmt, std::string("LF"));
}

void TestComDialog::modalResults_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("recordChanged");

    QTest::newRow("設定") << "ok" << 1 << true;
    QTest::newRow("キャンセル") << "cancel" << 2 << false;
    QTest::newRow("close box") << "close" << 2 << false;
}

void TestComDialog::modalResults()
{
    QFETCH(QString, end);
    QFETCH(int, result);
    QFETCH(bool, recordChanged);
    DialogRig rig;
    QVERIFY(rig.link("COM3"));
    TfrmCom* d = rig.dlg.get();
    const TRS232C before = RS232C;
    bool visibleAfterEscape = false;

    ModalResponder responder;
    // exec() does not return until the dialog ends, so the ending has to come from inside its
    // modal loop. The responder calls this with the dialog, as it would with a message box.
    responder.handle([&](QWidget* w) {
        // The dialog is the modal widget; end it once its show-time search is over.
        auto* poll = new QTimer(d);
        poll->setInterval(10);
        // The handler has returned by the time the timer fires, so w and poll are captured by
        // value. The other captures are locals of the test, which exec() keeps alive.
        connect(poll, &QTimer::timeout, d, [&, w, poll] {
            if (d->isSearching())
                return;
            // Stopped before anything is clicked, so that no further tick can end the dialog a
            // second time.
            poll->stop();
            poll->deleteLater();
            // The new speed is typed for every ending, but only "設定" may bring it into the record.
            d->cmbSpeed->setEditText(QStringLiteral("115200"));
            QTest::keyClick(w, Qt::Key_Escape);
            visibleAfterEscape = d->isVisible();
            if (end == "ok")
                d->btnOk->click();
            else if (end == "cancel")
                d->btnCancel->click();
            else
                d->close();
        });
        poll->start();
    });
    const int got = d->exec();
    // The dialog itself is the single modal widget seen, so no message box came up on the way.
    QCOMPARE(responder.seen().size(), size_t(1));
    QCOMPARE(responder.seen()[0].objectName, QStringLiteral("frmCom"));
    QVERIFY(visibleAfterEscape);
    QCOMPARE(got, result);
    QCOMPARE(d->Tag, 0);
    QVERIFY(SearchIdle);
    QVERIFY(!RS232C.PortOpen);
    TRS232C expected = before;
    if (recordChanged)
        expected.BaudRate = 115200;
    QCOMPARE(settingsText(RS232C), settingsText(expected));
}

void TestComDialog::closeDuringShowSearchIsDropped()
{
    DialogRig rig;
    QVERIFY(rig.link("COM1"));
    // Two ports and no COM3: the scan stops for its pause after COM1 and still has COM5 ahead,
    // which shows whether it went on.
    QVERIFY(rig.link("COM5"));
    TfrmCom* d = rig.dlg.get();
    QSignalSpy finished(d, &QDialog::finished);
    bool tried = false;
    // Each way of ending the dialog is tried in the same pause. During the search on opening they
    // are dropped, whereas a search from the button keeps them for later.
    duringFirstPause(d, [&] {
        d->close();
        d->btnCancel->click();
        d->btnOk->click();
        d->reject();
        // Without this flag the test would also pass if the pause never let an event through and
        // nothing had been tried.
        tried = true;
    });
    ModalResponder boxes;
    QVERIFY(rig.open());
    QVERIFY(tried);
    QVERIFY(d->isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(d->Tag, 1);
    // COM5 was reached, so none of the four requests cut the scan short.
    QCOMPARE(RS232C.PortName, std::string("COM5"));
    QVERIFY(boxes.seen().empty());
    // Nothing of those requests is left over for a later search either.
    boxes.answer(QMessageBox::Yes);
    // A request kept from before would be carried out at the end of this search and close the
    // dialog.
    d->btnPort->click();
    QCOMPARE(int(boxes.seen().size()), 2);
    QVERIFY(d->isVisible());
    QCOMPARE(finished.count(), 0);
    d->btnCancel->click();
    // Exactly one end, from this last click. Requests outside a search work as usual.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(d->result(), 2);
}

void TestComDialog::requestsDuringButtonSearch_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("result"); // 0: the dialog stays open

    QTest::newRow("close box") << "close" << 2;
    QTest::newRow("キャンセル") << "cancel" << 2;
    QTest::newRow("設定") << "ok" << 1;
    QTest::newRow("接続ﾎﾟｰﾄ again") << "port" << 0;
}

void TestComDialog::requestsDuringButtonSearch()
{
    QFETCH(QString, request);
    QFETCH(int, result);
    DialogRig rig;
    QVERIFY(rig.link("COM1"));
    QVERIFY(rig.link("COM5"));
    TfrmCom* d = rig.dlg.get();
    QVERIFY(rig.open());
    // The search on opening left COM5 in the record, which would open at the first try. With COM3
    // the button has to scan again, and only a scan has the pause that is needed.
    RS232C.PortName = "COM3"; // the button's first try fails: it scans again
    d->cmbSpeed->setEditText(QStringLiteral("9600"));
    // The spy, like the hook for the pause below, is set up after open(), so that only the
    // button's search is observed.
    QSignalSpy finished(d, &QDialog::finished);

    bool visibleAtResultBox = false;
    int listAtResultBox = -1;
    ModalResponder boxes;
    // Replies are used in order: Yes for the question, then the handler for the result box.
    boxes.answer(QMessageBox::Yes);
    boxes.handle([&](QWidget* w) {
        // Noted while the result box is up. A request kept from the pause may take effect only
        // after this box, so the dialog must still be visible here.
        visibleAtResultBox = d->isVisible();
        listAtResultBox = d->cmbPort->count();
        static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
    });
    duringFirstPause(d, [&] {
        if (request == "close")
            d->close();
        else if (request == "cancel")
            d->btnCancel->click();
        else if (request == "ok")
            d->btnOk->click();
        else
            d->btnPort->click();
        // Nothing closes and no second search starts inside the pause.
        QVERIFY(d->isVisible());
    });
    d->btnPort->click();

    QStringList titles;
    for (const SeenBox& b : boxes.seen())
        titles << b.title;
    // Just one question and one result: pressing "接続ﾎﾟｰﾄ" again in the pause neither starts a
    // search nor leaves one waiting.
    QCOMPARE(titles, (QStringList{"COM Port Search", "Completed"}));
    QCOMPARE(boxes.seen()[1].text, QStringLiteral("A connection has been found on COM5"));
    QVERIFY(visibleAtResultBox);
    // COM1 and COM5, each listed once, as no second scan was nested in the first.
    QCOMPARE(listAtResultBox, 2);
    QCOMPARE(RS232C.PortName, std::string("COM5"));
    if (result == 0) {
        QVERIFY(d->isVisible());
        QCOMPARE(finished.count(), 0);
        // The typed speed of 9600 stays on the form. Without "設定" the record keeps its default of
        // 19200.
        QCOMPARE(RS232C.BaudRate, 19200);
    } else {
        QVERIFY(!d->isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(d->result(), result);
        // 設定 read the boxes after the search: the speed typed before it, the port it found.
        QCOMPARE(RS232C.BaudRate, result == 1 ? 9600 : 19200);
    }
    QVERIFY(!RS232C.PortOpen);
}

// ---------------------------------------------------------------------------------------------

void TestComDialog::portTipShowsTheDevice_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("device"); // "<pty>": the slave of the pty linked as COM5

    QTest::newRow("COM1") << "COM1"
                          << "/dev/ttyS0";
    // The rows sit at the limits of the ranges: COM32 is ttyS31, the number less one, and COM33
    // starts the USB adapters at 0. COM65 starts ttyACM at 0, so COM99 is 99 - 65 = 34.
    QTest::newRow("COM32") << "COM32"
                           << "/dev/ttyS31";
    QTest::newRow("COM33") << "COM33"
                           << "/dev/ttyUSB0";
    QTest::newRow("COM65") << "COM65"
                           << "/dev/ttyACM0";
    QTest::newRow("COM99") << "COM99"
                           << "/dev/ttyACM34";
    QTest::newRow("linked COM5") << "COM5"
                                 << "<pty>";
    QTest::newRow("a path") << "/dev/serial/by-id/usb-x"
                            << "/dev/serial/by-id/usb-x";
    QTest::newRow("COM100") << "COM100"
                            << "No such device: the name stands for no port";
    QTest::newRow("COM0") << "COM0"
                          << "No such device: the name stands for no port";
    QTest::newRow("empty") << ""
                           << "No such device: the name stands for no port";
    // Without the escapes the text is \\.\COM12. It is not taken for COM12, and the tooltip says
    // that it names no port.
    QTest::newRow("prefix typed: OpenPort adds another") << "\\\\.\\COM12"
                                                         << "No such device: the name stands for no port";
}

void TestComDialog::portTipShowsTheDevice()
{
    QFETCH(QString, typed);
    QFETCH(QString, device);
    DialogRig rig(false); // the default names as they are; nothing but COM5 is opened
    modulesim::Pty* com5 = rig.link("COM5");
    QVERIFY(com5);
    RS232C.PortName = "COM5";
    QVERIFY(rig.open());
    QComboBox* box = rig.dlg->cmbPort;
    // The tooltip is right from the start, without any typing. A linked name shows the pty's own
    // path, not that of the link.
    QCOMPARE(box->toolTip(), QString::fromStdString(com5->slavePath()));
    // The path of the pty is known only at run time, so the row holds a mark that is replaced
    // here.
    if (device == "<pty>")
        device = QString::fromStdString(com5->slavePath());
    box->lineEdit()->selectAll();
    QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
    typeInto(box->lineEdit(), typed);
    QCOMPARE(box->currentText(), typed);
    // A device that would open is named alone; one that would not (absent here, say) is named
    // below the reason.
    const QString tip = box->toolTip();
    // Both forms are accepted, because it depends on the machine whether /dev/ttyS0 and the like
    // exist and would open.
    QVERIFY2(tip == device || tip.endsWith(QStringLiteral("\nDevice: ") + device), qPrintable(tip));
    QCOMPARE(items(box), comNames(1, 12));
}

// A port someone else uses is passed over by the search exactly like an absent one, and the
// port box's tooltip says why it would not open.
void TestComDialog::portInUseIsPassedOver_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("tipStart");
    QTest::newRow("open in another process") << "held"
                                             << "In use by sleep (pid ";
    QTest::newRow("live lock file") << "lock"
                                    << "In use by sleep (pid ";
    QTest::newRow("exclusive flag set") << "excl"
                                        << "";  // seen only on opening
    QTest::newRow("kernel console") << "console"
                                    << "System console";
}

void TestComDialog::portInUseIsPassedOver()
{
    QFETCH(QString, how);
    QFETCH(QString, tipStart);
    // Holds the lock files and the console file of this test, so that the folders and console of
    // the machine have no influence.
    QTemporaryDir guard;
    // Set before the rig is built, so that they apply to the first look at a port already.
    qputenv("KEYREG_LOCK_DIRS", QFile::encodeName(guard.path()));
    qputenv("KEYREG_CONSOLE_ACTIVE", QFile::encodeName(guard.filePath("active")));
    DialogRig rig;
    modulesim::Pty* com1 = rig.link("COM1");
    QVERIFY(com1);
    QVERIFY(rig.link("COM5"));
    const std::string slave = com1->slavePath();
    // This descriptor serves to read the terminal state before and after. O_NOCTTY keeps the pty
    // from becoming the controlling terminal, and O_CLOEXEC closes it in programs that are
    // started, so in the lock row the holder does not have the port open itself.
    const int own = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(own >= 0);
    std::unique_ptr<PortHolder> holder;
    if (how == "held") {
        holder = std::make_unique<PortHolder>(own);
    } else if (how == "lock") {
        // Here the holder gets no descriptor. It only lends the lock file the number of a living
        // process.
        holder = std::make_unique<PortHolder>();
        // Five characters drop "/dev/", and the slash left over becomes an underscore: /dev/pts/7
        // gives LCK..pts_7.
        QFile lock(guard.filePath("LCK.." + QString::fromStdString(slave.substr(5)).replace('/', '_')));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The number is padded to ten places and ends with a newline. The file is written out when
        // the QFile goes out of scope, before the search runs.
        lock.write(QString::asprintf("%10d\n", holder->pid()).toLatin1());
    } else if (how == "excl") {
        // The flag sits on the terminal and makes a later open fail for ordinary users. No process
        // or file gives it away beforehand.
        QVERIFY(::ioctl(own, TIOCEXCL) == 0);
    } else if (how == "console") {
        QFile active(guard.filePath("active"));
        QVERIFY(active.open(QIODevice::WriteOnly));
        // The console file has names without a slash: /dev/pts/7 becomes pts7.
        active.write(QString::fromStdString(slave.substr(5)).remove('/').toLatin1() + "\n");
    }
    if (holder)
        QVERIFY(holder->ok());
    // Taken after the holder or the flag is in place, so that only what the search and the tooltip
    // do can make a difference.
    const TtyState before = ttyState(own);

    RS232C.PortName = "COM3";  // absent: the dialog's show runs the scan
    QVERIFY(rig.open());
    // COM1 exists and would be listed if it were free. The search leaves it out without a box or
    // any other sign.
    QCOMPARE(items(rig.dlg->cmbPort), QStringList{"COM5"});
    QCOMPARE(rig.dlg->cmbPort->currentText(), QStringLiteral("COM5"));

    // Only the text changes. The tooltip follows it and gives the reason that the search kept to
    // itself.
    rig.dlg->cmbPort->setEditText(QStringLiteral("COM1"));
    const QString tip = rig.dlg->cmbPort->toolTip();
    if (tipStart.isEmpty()) {
        // The path alone, as for a free port: the flag shows only on opening, and this process's
        // own descriptor is not reported as a user.
        QCOMPARE(tip, QString::fromStdString(slave));
    } else {
        QVERIFY2(tip.startsWith(tipStart), qPrintable(tip));
        QVERIFY2(tip.endsWith("\nDevice: " + QString::fromStdString(slave)), qPrintable(tip));
        if (holder)
            QVERIFY2(tip.contains(QString::number(holder->pid())), qPrintable(tip));
    }
    const TtyState after = ttyState(own);
    ::close(own);
    // Settings and state of a port in use must be the same as before. A search that changed its
    // speed, even briefly, could disturb the program using it.
    QVERIFY(after == before);
    // Environment variables belong to the whole process. Left set, they would send later tests to
    // a folder that is removed when this test returns.
    qunsetenv("KEYREG_LOCK_DIRS");
    qunsetenv("KEYREG_CONSOLE_ACTIVE");
}

// Every one of COM1..COM99 a pty that another process holds: the search refuses all 99 from one
// look at /proc. Prints the time of the search and what one look costs, for comparison.
void TestComDialog::searchOfHeldPortsReadsProcOnce()
{
    // Nothing needs shadowing here, as each of the 99 names gets a link of its own.
    DialogRig rig(false);
    // Declared after the rig and so destroyed before it: the holding processes end while the ptys
    // still exist.
    std::vector<std::unique_ptr<PortHolder>> holders;
    for (int n = 1; n <= 99; ++n) {
        modulesim::Pty* pty = rig.link("COM" + std::to_string(n));
        QVERIFY(pty);
        const int fd = ::open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // The holder keeps the port open on its side. This process then closes its own descriptor,
        // so the only user left is another process.
        holders.push_back(std::make_unique<PortHolder>(fd));
        ::close(fd);
        QVERIFY(holders.back()->ok());
    }
    RS232C.PortName = "COM3";
    // A first search runs on opening. The one timed below finds the same state again.
    QVERIFY(rig.open());
    QElapsedTimer timer;
    timer.start();
    const bool found = rig.dlg->SearchPort();
    const qint64 searchNs = timer.nsecsElapsed();
    QVERIFY(!found);
    QCOMPARE(rig.dlg->cmbPort->count(), 0);
    timer.restart();
    // One look on its own, to set against the search above: the nearer the two times, the less the
    // search spends on anything else.
    const platform::PortUseScan scan = platform::PortUseScan::take();
    const qint64 scanNs = timer.nsecsElapsed();
    // The same 99 refusals with a look at /proc for each port, as without the search's scope.
    timer.restart();
    for (int n = 1; n <= 99; ++n)
        QVERIFY(!platform::SerialPort::check("COM" + std::to_string(n)));
    const qint64 eachNs = timer.nsecsElapsed();
    qInfo("search of COM3 and COM1..COM99, all held by another process: %.2f ms; one look at /proc "
          "(%zu device descriptors of other processes): %.2f ms; 99 checks with a look each: %.2f ms",
          double(searchNs) / 1e6, scan.descriptorCount(), double(scanNs) / 1e6, double(eachNs) / 1e6);
}

// ---------------------------------------------------------------------------------------------

// Pictures of the dialog, locked and unlocked, for a person to look at next to the layout. Runs
// only when KEYREG_SHOT_DIR names a folder and an X server is there (xvfb-run with the xcb
// platform); /usr/bin/import takes the pictures.
void TestComDialog::screenshots()
{
    const QString dir = QString::fromLocal8Bit(qgetenv("KEYREG_SHOT_DIR"));
    // Skipping counts as neither passed nor failed, so an ordinary run without a display is not
    // disturbed.
    if (dir.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("set KEYREG_SHOT_DIR and run under an X server with QT_QPA_PLATFORM=xcb to take the pictures");
    DialogRig rig;
    QVERIFY(rig.link("COM3"));
    QVERIFY(rig.open());
    QVERIFY(QTest::qWaitForWindowExposed(rig.dlg.get()));
    auto shoot = [&](const QString& name) {
        QTest::qWait(400); // the window manager's frame and the first paint
        // The frame with 12 pixels more on each side: a frame of 381 by 188 becomes 405 by 212.
        const QRect frame = rig.dlg->frameGeometry().adjusted(-12, -12, 12, 12);
        // The form is width x height + x + y. The picture is cut from the whole screen so that the
        // window's frame is in it. Positions are kept from going below 0, which would put a minus
        // sign after the plus.
        const QString crop = QStringLiteral("%1x%2+%3+%4")
                                 .arg(frame.width())
                                 .arg(frame.height())
                                 .arg(std::max(0, frame.x()))
                                 .arg(std::max(0, frame.y()));
        // execute() waits until the program has ended, so the picture is taken before the dialog
        // is changed. A program that cannot be started gives a negative number and fails the check
        // as well.
        return QProcess::execute(QStringLiteral("/usr/bin/import"),
                                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                  crop, dir + QLatin1Char('/') + name}) == 0;
    };
    QVERIFY(shoot(QStringLiteral("comdialog-locked.png")));
    doubleClickAt(rig.dlg.get(), QPoint(100, 175));
    QVERIFY(rig.framingEnabled(true));
    QVERIFY(shoot(QStringLiteral("comdialog-unlocked.png")));
}

// Makes the QApplication that widgets need and runs the slots in the order of their declaration.
// The moc file is included below because the class with Q_OBJECT is defined here and not in a
// header.
QTEST_MAIN(TestComDialog)
#include "tst_comdialog.moc"
