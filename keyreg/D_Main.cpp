// The main window's frame: its regions, menu and status bar, the size rules, and the
// start-up and closing order (creation, first show, first activation, close).

#include "D_Main.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

#include "AccessibleNames.h"
#include "AppError.h"
#include "CellInput.h"
#include "CodePage.h"
#include "D_Com.h"
#include "D_ComRegister.h"
#include "D_ComDialog.h"
#include "D_ComWatch.h"
#include "PortWatch.h"

TfrmMain* frmMain = nullptr;

namespace {

// A check box that reports the release of a mouse button after it has changed its tick.
class MouseUpCheckBox : public QCheckBox {
public:
    MouseUpCheckBox(const QString& text, QWidget* parent, std::function<void(Qt::MouseButton)> onUp)
        : QCheckBox(text, parent), m_onUp(std::move(onUp))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const Qt::MouseButton button = event->button();
        QCheckBox::mouseReleaseEvent(event);
        m_onUp(button);
    }

private:
    std::function<void(Qt::MouseButton)> m_onUp;
};

QFont tahomaBold()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(9);
    font.setBold(true);
    return font;
}

template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    frmMain = this;
    ComEvents = this;
    // Before the send box exists: an accessible interface, once made, is kept for the box.
    platform::nameComboBoxesByAccessibleName();
    setObjectName(QStringLiteral("frmMain"));
    QFont font;
    font.setFamilies({QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPointSize(9);
    setFont(font);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    buildTop();
    buildGrid();
    buildMonitor();
    buildMenu();
    column->addWidget(pnlTop);
    column->addWidget(sGrid, 1);
    column->addWidget(pnlMonitor);
    column->addWidget(memoRecv);

    sBar = named(new QStatusBar(this), "sBar");
    sBar->setFixedHeight(19);
    sBar->setSizeGripEnabled(true);
    sBarPanel0 = named(new QLabel(sBar), "sBarPanel0");
    sBarPanel0->setFixedWidth(80);
    sBarPanel0->setFrameShape(QFrame::Panel);
    sBarPanel0->setFrameShadow(QFrame::Sunken);
    sBarPanel1 = named(new QLabel(sBar), "sBarPanel1");
    sBarPanel1->setMinimumWidth(50);
    sBarPanel1->setFrameShape(QFrame::Panel);
    sBarPanel1->setFrameShadow(QFrame::Sunken);
    sBar->addWidget(sBarPanel0, 0);
    sBar->addWidget(sBarPanel1, 1);
    sBar->installEventFilter(this);
    setStatusBar(sBar);

    setMinimumSize(300, 400);
    resize(354, 542);

    m_comWatch = new TComWatch(this);
    addKeyboardWays();
    nameControls();

    // FormCreate, in order.
    setWindowTitle(QString::fromLatin1(kAppTitle) + QStringLiteral("  [ ") + QString::fromLatin1(kAppVersion) +
                   QStringLiteral(" ]"));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        resize(width(), std::max(400, screen->geometry().height() - 100));
    SetWriteEnabled(false);
    HeaderMode = 0;
    edtMkCode->clear();
    edtIdCode->clear();
    ckID->setChecked(false);
    ApplyHeaderMode();
    setUpTable();
    pnlFont->setText(QStringLiteral("Size:") + QString::number(memoRecv->font().pointSize()));
    memoRecv->clear();
    cmbSend->clear();
    cmbSend->setEditText(QString());
    LoadSettings();
}

TfrmMain::~TfrmMain()
{
    // Normally FormClose has closed the port; a window destroyed without closing must not leave
    // a receive thread handing work to it.
    ClosePort();
    if (ComEvents == this)
        ComEvents = nullptr;
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::buildTop()
{
    // Parented at once, so the label sizes below measure in the window's font (and load no
    // fallback face for the default font).
    pnlTop = named(new QFrame(this), "pnlTop");
    pnlTop->setFixedHeight(49);
    pnlTop->setFrameShape(QFrame::Panel);
    pnlTop->setFrameShadow(QFrame::Raised);

    btnWrite = named(new QPushButton(QStringLiteral("登録実行"), pnlTop), "btnWrite");
    btnWrite->setGeometry(4, 4, 61, 39);
    connect(btnWrite, &QPushButton::clicked, this, [this] { platform::guarded([this] { btnWriteClick(); }); });

    lblIdText = named(new QLabel(QStringLiteral("10進数"), pnlTop), "lblIdText");
    lblIdText->move(184, 4);
    lblIdText->adjustSize();
    lblIdCode = named(new QLabel(QStringLiteral("ID No."), pnlTop), "lblIdCode");
    lblIdCode->setGeometry(144, 20, 37, 12);
    edtIdCode = named(new QLineEdit(pnlTop), "edtIdCode");
    edtIdCode->setGeometry(180, 17, 49, 20);
    edtIdCode->setFont(tahomaBold());
    edtIdCode->setValidator(new CellInputValidator(
        edtIdCode, [this](const QString& refused) { InputRefused(edtIdCode, lblIdCode->text(), refused); }));

    ckID = new MouseUpCheckBox(QStringLiteral("ID"), pnlTop, [this](Qt::MouseButton b) { ckIDMouseUp(b); });
    ckID->setObjectName(QStringLiteral("ckID"));
    ckID->setGeometry(252, 18, 33, 17);

    lblMkCode = named(new QLabel(QStringLiteral("Custom(LLHH)"), pnlTop), "lblMkCode");
    lblMkCode->setGeometry(264, 4, 81, 12);
    lblMkCode->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    edtMkCode = named(new QLineEdit(pnlTop), "edtMkCode");
    edtMkCode->setGeometry(288, 17, 41, 20);
    edtMkCode->setFont(tahomaBold());
    edtMkCode->setValidator(new CellInputValidator(
        edtMkCode, [this](const QString& refused) { InputRefused(edtMkCode, lblMkCode->text(), refused); }));
}

void TfrmMain::buildMonitor()
{
    pnlMonitor = named(new QFrame, "pnlMonitor");
    pnlMonitor->setFixedHeight(30);
    pnlMonitor->setFrameShape(QFrame::Panel);
    pnlMonitor->setFrameShadow(QFrame::Raised);
    pnlMonitor->installEventFilter(this);

    btnClear = named(new QToolButton(pnlMonitor), "btnClear");
    btnClear->setText(QStringLiteral("Monitor Clear"));
    btnClear->setGeometry(4, 4, 77, 22);
    btnClear->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    // The Japanese face here runs a little wider than the one the layout was drawn with.
    QFont clearFont = btnClear->font();
    while (QFontMetrics(clearFont).horizontalAdvance(btnClear->text()) > btnClear->width() - 6 &&
           clearFont.pointSizeF() > 6)
        clearFont.setPointSizeF(clearFont.pointSizeF() - 0.5);
    btnClear->setFont(clearFont);
    connect(btnClear, &QToolButton::clicked, this, [this] { platform::guarded([this] { btnClearClick(); }); });

    pnlFont = named(new QLabel(pnlMonitor), "pnlFont");
    pnlFont->setGeometry(84, 4, 65, 21);
    pnlFont->setAlignment(Qt::AlignCenter);
    pnlFont->setFrameShape(QFrame::Panel);
    pnlFont->setFrameShadow(QFrame::Raised);
    pnlFont->installEventFilter(this);

    btnSend = named(new QPushButton(QStringLiteral("Send"), pnlMonitor), "btnSend");
    btnSend->setGeometry(152, 4, 45, 21);
    btnSend->setAutoDefault(true);  // Enter on the focused button sends
    connect(btnSend, &QPushButton::clicked, this, [this] { platform::guarded([this] { btnSendClick(); }); });

    cmbSend = named(new QComboBox(pnlMonitor), "cmbSend");
    cmbSend->setEditable(true);
    cmbSend->setInsertPolicy(QComboBox::NoInsert);
    cmbSend->setGeometry(203, 4, 144, 21);
    // The line edit's focus proxy is the combo box: keys typed arrive at the box, which hands
    // them to the line edit directly, past its filters. Keys sent to the line edit itself (an
    // input method, a test) are seen there.
    cmbSend->installEventFilter(this);
    cmbSend->lineEdit()->installEventFilter(this);
    cmbSend->setValidator(new CellInputValidator(
        cmbSend, [this](const QString& refused) { InputRefused(cmbSend, btnSend->text(), refused); }));

    memoRecv = named(new QPlainTextEdit, "memoRecv");
    memoRecv->setFixedHeight(180);
    memoRecv->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoRecv->setFont(MonitorFont(QFont()));  // the rest comes from the window, as before
    memoRecv->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoRecv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TfrmMain::buildMenu()
{
    mmFile = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ (&File)"));
    mmFile->setObjectName(QStringLiteral("mmFile"));
    auto item = [this](const char* name, const QString& caption, void (TfrmMain::*handler)()) {
        QAction* action = mmFile->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, handler] { platform::guarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    mmNew = item("mmNew", QStringLiteral("新規作成 (&New)"), &TfrmMain::mmNewClick);
    mmOpen = item("mmOpen", QStringLiteral("開く (&Open)"), &TfrmMain::mmOpenClick);
    mmSave = item("mmSave", QStringLiteral("保存 (&Save)"), &TfrmMain::mmSaveClick);
    N1 = mmFile->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    mmComPort = item("mmComPort", QStringLiteral("通信設定 (&ComPort)"), &TfrmMain::mmComPortClick);
    N2 = mmFile->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    mmQuit = item("mmQuit", QStringLiteral("終了 (&Quit)"), &TfrmMain::mmQuitClick);
}

// Names for screen readers: a label beside a box is its buddy and names it (the code box's
// name follows its caption, "MK(LLHH)" or "Custom(LLHH)"); the others get a name of their own.
void TfrmMain::nameControls()
{
    lblIdCode->setBuddy(edtIdCode);
    lblMkCode->setBuddy(edtMkCode);
    edtIdCode->setAccessibleDescription(lblIdText->text());
    sGrid->setAccessibleName(QStringLiteral("Key-code table"));
    memoRecv->setAccessibleName(QStringLiteral("Monitor"));
    cmbSend->setAccessibleName(QStringLiteral("Send text"));
    pnlFont->setAccessibleName(QStringLiteral("Monitor font"));
    pnlFont->setAccessibleDescription(QStringLiteral("Double-click or %1: choose the monitor's font")
                                          .arg(mmFont->shortcut().toString(QKeySequence::NativeText)));
    sBarPanel0->setAccessibleName(QStringLiteral("Port state"));
    sBarPanel1->setAccessibleName(QStringLiteral("File"));
}

// The double-click actions, each also on a key. The actions belong to the window, not to a
// menu, so the menu stays as it is; keyreg(1) names the keys.
void TfrmMain::addKeyboardWays()
{
    auto way = [this](const char* name, const QString& text, const QKeySequence& keys,
                      void (TfrmMain::*handler)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this,
                [this, handler] { platform::guarded([this, handler] { (this->*handler)(); }); });
        addAction(action);
        return action;
    };
    mmFont = way("mmFont", QStringLiteral("Monitor font"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F),
                 &TfrmMain::pnlFontDblClick);
    mmHeaderId = way("mmHeaderId", QStringLiteral("ID header on or off"),
                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), &TfrmMain::sBarDblClick);
    mmHeaderCode = way("mmHeaderCode", QStringLiteral("Code header and send line"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), &TfrmMain::pnlMonitorDblClick);
}

// The dialogs are built when first used: a file dialog loads icons and starts watcher threads
// that follow the folder it shows, which a window that never opens one need not pay for.
QFileDialog* TfrmMain::fileDialog(QFileDialog::AcceptMode mode)
{
    QFileDialog*& dialog = mode == QFileDialog::AcceptOpen ? dlgOpen : dlgSave;
    if (dialog)
        return dialog;
    dialog = named(new QFileDialog(this), mode == QFileDialog::AcceptOpen ? "dlgOpen" : "dlgSave");
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(QFileDialog::AnyFile);  // a missing name ends in the status text
    dialog->setNameFilters({QStringLiteral("カンマ形式ファイル (*.Csv)"),
                            QStringLiteral("テキストファイル (*.Txt)"),
                            QStringLiteral("全てのファイル (*.*)")});
    dialog->setDefaultSuffix(QStringLiteral("Csv"));
    return dialog;
}

QFontDialog* TfrmMain::fontDialog()
{
    if (!dlgFont) {
        dlgFont = named(new QFontDialog(this), "dlgFont");
        dlgFont->setOption(QFontDialog::DontUseNativeDialog);
    }
    return dlgFont;
}

// The first show places the window: its outer height, frame included, is the first screen's
// height less 100, and it sits in the middle of the screen's free area. A window manager may
// add its frame only after the window is mapped; when the frame changes then, the placement is
// made once more with the real frame.
void TfrmMain::placeOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    m_placementFrame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const int frameHeight = m_placementFrame.top() + m_placementFrame.bottom();
    resize(width(), std::max(minimumHeight(), screen->geometry().height() - 100 - frameHeight));
    const QRect area = screen->availableGeometry();
    const QSize outer = size().grownBy(m_placementFrame);
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + std::max(0, (area.height() - outer.height()) / 2));  // the frame's top left
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_placed) {
        m_placed = true;
        placeOnScreen();
        // The window manager's frame is known once the window is mapped, by its first expose.
        if (windowHandle())
            windowHandle()->installEventFilter(this);
    }
    platform::guarded([this] { FormShow(); });
    // The first activation follows the first show even where no window manager ever makes the
    // window active (a kiosk, a virtual screen); the Tag mark keeps it to once.
    if (Tag == 0)
        QTimer::singleShot(0, this, [this] { platform::guarded([this] { FormActivate(); }); });
}

bool TfrmMain::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        placeAgainForFrame();
    if (event->type() == QEvent::WindowActivate && Tag == 0) {
        // Run after the activation has been delivered: the open may show a modal box.
        QTimer::singleShot(0, this, [this] { platform::guarded([this] { FormActivate(); }); });
    }
    return handled;
}

void TfrmMain::FormShow()
{
    if (Tag != 0)
        return;
    FirstShowFiles();
}

void TfrmMain::FormActivate()
{
    if (Tag != 0)
        return;
    Tag = 1;
    SearchIdle = true;
    m_comWatch->OpenFirst();
    sGrid->setFocus();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    if (m_runActive) {
        // A registration is waiting inside its own handler: stop it, and close once it unwinds.
        m_abortRun = true;
        m_closeAfterRun = true;
        event->ignore();
        return;
    }
    if (m_closing) {
        event->ignore();
        return;
    }
    m_closing = true;
    FormClose();
    m_closing = false;
    m_closed = true;
    event->accept();
}

void TfrmMain::FormClose()
{
    m_comWatch->End();
    ClosingHandshake();
    QString why;
    if (!SaveSettings(&why)) {
        // The status bar goes with the window: say it where it is still seen.
        const QString path = SettingsFilePath();
        std::fprintf(stderr, "keyreg: settings not saved: %s: %s\n", QFile::encodeName(path).constData(),
                     why.toLocal8Bit().constData());
        QMessageBox::warning(this, QStringLiteral("確認"),
                             QStringLiteral("設定を保存できませんでした。\n%1\n%2").arg(path, why));
    }
    ClosePort();
    FinishRegistrationLog(stderr, kLogFinishMs, [] { return false; });
}

void TfrmMain::mmQuitClick()
{
    close();
}

void TfrmMain::mmComPortClick()
{
    // A port that comes back while the dialog is open is the dialog's business.
    platform::PortWatch* watch = m_comWatch->Watcher();
    watch->setPaused(true);
    ClosePort();
    if (!frmCom)
        frmCom = new TfrmCom(this);  // built on first use; it lives as long as the window
    const int result = frmCom->exec();
    if (result == QDialog::Accepted)
        SaveSettings();
    OpenPort(true);
    if (RS232C.PortOpen) {
        watch->stop();
        sBarPanel0->setToolTip(QString());
    } else {
        watch->watch(RS232C.PortName);  // the port the settings name now, not the one lost
    }
    watch->setPaused(false);
}

void TfrmMain::CloseOnSignal()
{
    // A box that the closing itself brings up (a removal during the closing handshake) is
    // answered too.
    auto* answerer = new QTimer(this);
    answerer->setInterval(20);
    connect(answerer, &QTimer::timeout, this, [this] { answerOpenBoxes(); });
    answerer->start();
    answerOpenBoxes();
    close();
}

void TfrmMain::answerOpenBoxes()
{
    // Innermost first: a box answered leaves the modal stack at once, its exec() returns later.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* no = box->button(QMessageBox::No))
                no->click();
            else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (QApplication::activeModalWidget() == modal)
            break;  // it would not go: leave it rather than spin
    }
}

void TfrmMain::ReplyLine(const QByteArray& line)
{
    if (MonitorLineCount() > 500)
        ClearMonitor();
    AddMonitorLine(platform::fromCp932(line));
    CheckReply(line);
}

void TfrmMain::PortCannotOpen(const QString& portName, const platform::SerialError& error)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Can't Open ") + portName + QStringLiteral("    "), QMessageBox::Ok, this);
    box.setInformativeText(QString::fromStdString(platform::describePortError(error)));
    box.exec();
}

void TfrmMain::PortClosed(const QString& portName)
{
    QMessageBox::warning(this, QStringLiteral("確認"),
                         portName + QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。"));
}

void TfrmMain::PortReopened()
{
    SetWriteEnabled(false);  // the module's announcement enables it with the chime
    sBarPanel0->setToolTip(QString());
}

// The port state's own text stays "COM3:OFF"; why the port is not back yet is its tooltip.
void TfrmMain::PortWaiting(const QString& portName, const QString& reason)
{
    sBarPanel0->setToolTip(QStringLiteral("%1: %2").arg(portName, reason));
}

platform::DeviceNotices* TfrmMain::Notices() const
{
    return m_comWatch->Notices();
}

platform::PortWatch* TfrmMain::PortWatcher() const
{
    return m_comWatch->Watcher();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (width() < 300 || height() < 400)
        resize(std::max(300, width()), std::max(400, height()));
    fitSendBox();
}

void TfrmMain::placeAgainForFrame()
{
    if (m_placed && !m_replacedForFrame && windowHandle() && windowHandle()->frameMargins() != m_placementFrame) {
        m_replacedForFrame = true;
        placeOnScreen();
    }
}

// The send box reaches to 4 pixels before the monitor bar's right edge.
void TfrmMain::fitSendBox()
{
    cmbSend->resize(pnlMonitor->width() - cmbSend->x() - 4, cmbSend->height());
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        placeAgainForFrame();
    // The bar gets its width from the layout, after the window's own resize: follow the bar.
    if (event->type() == QEvent::Resize && watched == pnlMonitor)
        fitSendBox();
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == pnlFont) {
            platform::guarded([this] { pnlFontDblClick(); });
            return true;
        }
        if (watched == pnlMonitor) {
            platform::guarded([this] { pnlMonitorDblClick(); });
            return true;
        }
        if (watched == sBar) {
            platform::guarded([this] { sBarDblClick(); });
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && (watched == cmbSend || watched == cmbSend->lineEdit())) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->text().isEmpty() && cmbSendKeyPress(key->text().at(0)))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::SetStatusText(int panel, const QString& text)
{
    (panel == 0 ? sBarPanel0 : sBarPanel1)->setText(text);
    if (panel == 1)
        sBarPanel1->setToolTip(QString());  // a reason belongs to the text it came with
}

QString TfrmMain::StatusText(int panel) const
{
    return (panel == 0 ? sBarPanel0 : sBarPanel1)->text();
}
