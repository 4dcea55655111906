// Unit D_Com, the link settings dialog TfrmCom and its port search. The form is built in code
// with the fixed pixel geometry of the original layout. Everything runs on the user-interface
// thread; the search pauses in WaitAck, which handles events, so every way back into the dialog
// during a search (a second search, the buttons, the close box) is guarded here.

#include "D_ComDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <utility>

#include "AccessibleNames.h"
#include "AppError.h"
#include "CodePage.h"
#include "Commands.h"
#include "D_Com.h"
#include "D_Main.h"
#include "LinkSettings.h"
#include "PortNames.h"
#include "PortUse.h"
#include "SerialPort.h"

TfrmCom* frmCom = nullptr;

namespace {

constexpr int kFirstScanPort = 1;
constexpr int kLastScanPort = 99;
constexpr uint32_t kFoundPortPauseMs = 500;
constexpr uint32_t kTimeoutWhenNotInteger = 100;

QString fromRecord(const std::string& bytes)
{
    return platform::fromCp932(QByteArray::fromStdString(bytes));
}

std::string toRecord(const QString& text)
{
    return platform::toCp932(text).toStdString();
}

// Strict conversion of the speed, data bits and stop bits; the error report shows the text.
int32_t strictInt(const QString& text)
{
    const std::optional<int32_t> value = comlink::strToInt(text);
    if (!value)
        throw platform::AppError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return *value;
}

// Anything strToInt takes keeps its 32 bits (so "-1" is 4294967295, as the settings file reads
// it); a plain decimal up to 4294967295 is taken too, so that a time-out the dialog itself shows
// survives "設定"; anything else is the default.
uint32_t timeoutFromText(const QString& text)
{
    if (const std::optional<int32_t> value = comlink::strToInt(text))
        return static_cast<uint32_t>(*value);
    bool ok = false;
    const uint32_t value = text.toUInt(&ok, 10);
    return ok ? value : kTimeoutWhenNotInteger;
}

QComboBox* makeCombo(QWidget* parent, const char* name, const QRect& geometry, const QStringList& items)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    // Typed text must never become an item, and completion must not change the case of a
    // name that is compared byte for byte.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    if (box->completer())
        box->completer()->setCaseSensitivity(Qt::CaseSensitive);
    box->setGeometry(geometry);
    box->setEditText(box->objectName());
    return box;
}

QLabel* makeLabel(QWidget* parent, const char* name, int left, int top, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

QGroupBox* makeGroup(QWidget* parent, const char* name, const QRect& geometry, const QString& title)
{
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(QString::fromLatin1(name));
    group->setGeometry(geometry);
    return group;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    // Neither button is the default: Enter does nothing special.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

TfrmCom::TfrmCom(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmCom"));
    buildControls();
    FormCreate();
}

TfrmCom::~TfrmCom()
{
    if (frmCom == this)
        frmCom = nullptr;
}

void TfrmCom::buildControls()
{
    // Before any combo box exists: an accessible interface, once made, is kept for the box.
    platform::nameComboBoxesByAccessibleName();
    QFont face;
    face.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    face.setPixelSize(12);
    setFont(face);
    setFixedSize(381, 188);
    setSizeGripEnabled(false);

    const QStringList delimiters = {QStringLiteral("無し"), QStringLiteral("ETX"), QStringLiteral("CR"),
                                    QStringLiteral("LF"), QStringLiteral("CRLF")};

    gbCompara = makeGroup(this, "gbCompara", QRect(8, 8, 193, 141), QStringLiteral("通信パラメータ"));
    btnPort = new QToolButton(gbCompara);
    btnPort->setObjectName(QStringLiteral("btnPort"));
    btnPort->setText(QStringLiteral("接続ﾎﾟｰﾄ"));
    btnPort->setAutoRaise(true);
    // Reached by Tab (right after the port box, which keeps the first focus) and by Alt+P; the
    // caption stays as it is.
    btnPort->setFocusPolicy(Qt::StrongFocus);
    btnPort->setShortcut(QKeySequence(Qt::ALT | Qt::Key_P));
    btnPort->setGeometry(16, 16, 65, 20);
    QStringList ports;
    for (int n = 1; n <= 12; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    cmbPort = makeCombo(gbCompara, "cmbPort", QRect(96, 16, 89, 20), ports);
    lblSpeed = makeLabel(gbCompara, "lblSpeed", 24, 44, QStringLiteral("ボーレート"));
    cmbSpeed = makeCombo(gbCompara, "cmbSpeed", QRect(96, 40, 89, 20),
                         {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                          QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                          QStringLiteral("57600"), QStringLiteral("76800"), QStringLiteral("96000"),
                          QStringLiteral("115200")});
    lblDataBits = makeLabel(gbCompara, "lblDataBits", 24, 68, QStringLiteral("データビット"));
    cmbDataBits = makeCombo(gbCompara, "cmbDataBits", QRect(96, 64, 89, 20),
                            {QStringLiteral("7"), QStringLiteral("8")});
    lblParity = makeLabel(gbCompara, "lblParity", 24, 92, QStringLiteral("パリティ"));
    cmbParity = makeCombo(gbCompara, "cmbParity", QRect(96, 88, 89, 20),
                          {QStringLiteral("NONE"), QStringLiteral("ODD"), QStringLiteral("EVEN")});
    lblStopBits = makeLabel(gbCompara, "lblStopBits", 24, 116, QStringLiteral("ストップビット"));
    cmbStopBits = makeCombo(gbCompara, "cmbStopBits", QRect(96, 112, 89, 20),
                            {QStringLiteral("1"), QStringLiteral("2")});

    gbSend = makeGroup(this, "gbSend", QRect(208, 8, 165, 69), QStringLiteral("送信条件"));
    lblSendHead = makeLabel(gbSend, "lblSendHead", 24, 20, QStringLiteral("ヘッダー"));
    cmbSendHead = makeCombo(gbSend, "cmbSendHead", QRect(88, 16, 65, 20),
                            {QStringLiteral("無し"), QStringLiteral("STX")});
    lblSendDlmt = makeLabel(gbSend, "lblSendDlmt", 24, 44, QStringLiteral("デリミタ"));
    cmbSendDlmt = makeCombo(gbSend, "cmbSendDlmt", QRect(88, 40, 65, 20), delimiters);

    gbRecv = makeGroup(this, "gbRecv", QRect(208, 80, 165, 69), QStringLiteral("受信条件"));
    lblRecvDlmt = makeLabel(gbRecv, "lblRecvDlmt", 24, 20, QStringLiteral("デリミタ"));
    cmbRecvDlmt = makeCombo(gbRecv, "cmbRecvDlmt", QRect(88, 16, 65, 20), delimiters);
    lblRecvTout = makeLabel(gbRecv, "lblRecvTout", 24, 44, QStringLiteral("タイムアウト"));
    edtRecvTout = new QLineEdit(gbRecv);
    edtRecvTout->setObjectName(QStringLiteral("edtRecvTout"));
    edtRecvTout->setGeometry(88, 40, 49, 20);
    edtRecvTout->setText(edtRecvTout->objectName());
    lblRecvToutUnit = makeLabel(gbRecv, "lblRecvToutUnit", 140, 48, QStringLiteral("mS"));

    btnOk = makeButton(this, "btnOk", QRect(212, 156, 75, 25), QStringLiteral("設定"));
    btnCancel = makeButton(this, "btnCancel", QRect(296, 156, 75, 25), QStringLiteral("キャンセル"));

    prgBar = new QProgressBar(this);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setGeometry(8, 160, 193, 13);
    prgBar->setTextVisible(false);
    prgBar->setRange(0, kLastScanPort);
    prgBar->hide();

    QWidget* order[] = {cmbPort,     btnPort,     cmbSpeed,    cmbDataBits, cmbParity, cmbStopBits,
                        cmbSendHead, cmbSendDlmt, cmbRecvDlmt, edtRecvTout, btnOk,     btnCancel};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    nameControls();

    // Unlocking the framing fields, also from the keyboard.
    auto* unlock = new QAction(QStringLiteral("Unlock the framing fields"), this);
    unlock->setObjectName(QStringLiteral("mmUnlock"));
    unlock->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    unlock->setShortcutContext(Qt::WindowShortcut);
    connect(unlock, &QAction::triggered, this, [this] { FormDblClick(); });
    addAction(unlock);

    connect(cmbPort, &QComboBox::editTextChanged, this, [this] { updatePortTip(); });
    connect(btnPort, &QToolButton::clicked, this, [this] { platform::guarded([this] { btnPortClick(); }); });
    connect(btnOk, &QPushButton::clicked, this, [this] { requestClose(kResultOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { requestClose(kResultCancel); });
    updatePortTip();
}

// Names for screen readers. A combo box would otherwise be named after its text ("COM3"): each
// has the label beside it as its buddy, and the port box, beside "接続ﾎﾟｰﾄ", a name of its own.
void TfrmCom::nameControls()
{
    const std::pair<QLabel*, QWidget*> buddies[] = {{lblSpeed, cmbSpeed},       {lblDataBits, cmbDataBits},
                                                    {lblParity, cmbParity},     {lblStopBits, cmbStopBits},
                                                    {lblSendHead, cmbSendHead}, {lblSendDlmt, cmbSendDlmt},
                                                    {lblRecvDlmt, cmbRecvDlmt}, {lblRecvTout, edtRecvTout}};
    for (const auto& [label, box] : buddies) {
        label->setBuddy(box);
        box->setAccessibleName(label->text());
    }
    cmbSendDlmt->setAccessibleName(gbSend->title() + QLatin1Char(' ') + lblSendDlmt->text());
    cmbRecvDlmt->setAccessibleName(gbRecv->title() + QLatin1Char(' ') + lblRecvDlmt->text());
    edtRecvTout->setAccessibleDescription(lblRecvToutUnit->text());
    cmbPort->setAccessibleName(QStringLiteral("ポート"));
    btnPort->setAccessibleDescription(QStringLiteral("Search the ports for one that opens"));
    prgBar->setAccessibleName(QStringLiteral("Port search"));
}

void TfrmCom::FormCreate()
{
    setWindowTitle(QStringLiteral("通信パラメータの設定"));
}

void TfrmCom::FormShow()
{
    if (Tag != 0)
        return;
    Tag = 1;
    m_pendingResult = 0;

    cmbPort->setEditText(fromRecord(RS232C.PortName));
    cmbSpeed->setEditText(QString::number(RS232C.BaudRate));
    cmbDataBits->setEditText(QString::number(RS232C.ByteSize));
    cmbParity->setEditText(fromRecord(RS232C.Parity));
    cmbStopBits->setEditText(QString::number(RS232C.StopBits));
    cmbSendHead->setEditText(fromRecord(RS232C.SendHead));
    cmbSendDlmt->setEditText(fromRecord(RS232C.SendDlmt));
    cmbRecvDlmt->setEditText(fromRecord(RS232C.RecvDlmt));
    edtRecvTout->setText(QString::number(RS232C.RecvTout));
    updatePortTip();

    setFramingEnabled(false);
    prgBar->hide();

    // The pending events and the search run once the window is really on screen (a show event
    // comes before the window is mapped), from the dialog's own event loop.
    if (!m_showSearchQueued) {
        m_showSearchQueued = true;
        QTimer::singleShot(0, this, [this] { runShowSearch(); });
    }
}

void TfrmCom::runShowSearch()
{
    if (Tag == 1 && isVisible()) {
        QCoreApplication::processEvents();
        if (Tag == 1)
            SearchPort();
    }
    m_showSearchQueued = false;
}

void TfrmCom::FormClose()
{
    SearchIdle = true;
    Tag = 0;
}

void TfrmCom::FormDblClick()
{
    setFramingEnabled(true);
}

void TfrmCom::btnOkClick()
{
    RS232C.PortName = toRecord(cmbPort->currentText());
    RS232C.BaudRate = strictInt(cmbSpeed->currentText());
    RS232C.ByteSize = strictInt(cmbDataBits->currentText());
    RS232C.Parity = toRecord(cmbParity->currentText());
    RS232C.StopBits = strictInt(cmbStopBits->currentText());
    RS232C.SendHead = toRecord(cmbSendHead->currentText());
    RS232C.SendDlmt = toRecord(cmbSendDlmt->currentText());
    RS232C.RecvDlmt = toRecord(cmbRecvDlmt->currentText());
    RS232C.RecvTout = timeoutFromText(edtRecvTout->text());
    done(kResultOk);
}

void TfrmCom::btnCancelClick()
{
    done(kResultCancel);
}

void TfrmCom::btnPortClick()
{
    // A click during a pause of a running search would start a second, nested search.
    if (isSearching())
        return;
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, QStringLiteral("COM Port Search"),
                             QStringLiteral("Connect the Serial Cable"), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    const bool found = SearchPort();
    const QString text = found
                             ? QStringLiteral("A connection has been found on ") + fromRecord(RS232C.PortName)
                             : QStringLiteral("Unknown COM port !");
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Completed"), text, QMessageBox::Ok, this);
    box.exec();

    runPendingClose();
}

bool TfrmCom::SearchPort()
{
    struct Depth
    {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(m_searchDepth);
    // Who holds which tty is read once for the whole search, not once per port.
    const platform::ScopedPortUseScan portUse;

    SearchIdle = false;
    if (OpenPort(false)) {
        ClosePort();
        SearchIdle = true;
        return true;
    }

    prgBar->setMaximum(kLastScanPort);
    prgBar->setValue(0);
    prgBar->show();
    cmbPort->clear();
    bool found = false;
    TRS232C saved = RS232C;

    for (int n = kFirstScanPort; n <= kLastScanPort; ++n) {
        prgBar->setValue(n - 1);
        RS232C.PortName = "COM" + std::to_string(n);
        if (OpenPort(false)) {
            found = true;
            cmbPort->addItem(fromRecord(RS232C.PortName));
            ShowPortState();
            saved = RS232C;
            WaitAck(kFoundPortPauseMs);
            ClosePort();
        }
        if (SearchIdle)
            break;
    }

    SearchIdle = true;
    prgBar->hide();
    // The settings come back from the copy; the flags stay as the port really is now (closed),
    // where the copy taken while a port was open would claim it still open.
    const bool portOpen = RS232C.PortOpen;
    const bool recvRunning = RS232C.RecvRunning;
    const bool commError = RS232C.CommError;
    RS232C = saved;
    RS232C.PortOpen = portOpen;
    RS232C.RecvRunning = recvRunning;
    RS232C.CommError = commError;
    cmbPort->setEditText(fromRecord(RS232C.PortName));
    return found;
}

void TfrmCom::reject()
{
    requestClose(kResultCancel);
}

void TfrmCom::done(int result)
{
    QPointer<TfrmCom> self(this);
    m_closing = true;
    QDialog::done(result);
    if (self)
        m_closing = false;
}

void TfrmCom::requestClose(int result)
{
    // While showing, the result is reset once showing is complete: the request is lost.
    if (m_showSearchQueued)
        return;
    // A button-started search: the dialog closes once the search handler has returned.
    if (m_searchDepth > 0) {
        m_pendingResult = result;
        return;
    }
    if (result == kResultOk)
        platform::guarded([this] { btnOkClick(); });
    else
        btnCancelClick();
}

void TfrmCom::runPendingClose()
{
    const int result = std::exchange(m_pendingResult, 0);
    if (result != 0)
        requestClose(result);
}

void TfrmCom::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        // Centred over the main window on every opening, not only the first.
        adjustPosition(frmMain ? static_cast<QWidget*>(frmMain) : parentWidget());
        setAttribute(Qt::WA_Moved, false);
        FormShow();
    }
    QWidget::showEvent(event);
}

void TfrmCom::hideEvent(QHideEvent* event)
{
    // Every way of closing ends here: the buttons, the close box, a hide() from outside.
    if (!event->spontaneous() && Tag == 1)
        FormClose();
    QDialog::hideEvent(event);
}

void TfrmCom::closeEvent(QCloseEvent* event)
{
    if (m_closing || !isVisible()) {
        event->accept();
        return;
    }
    requestClose(kResultCancel);
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

void TfrmCom::keyPressEvent(QKeyEvent* event)
{
    // Escape is no cancel key here.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmCom::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only the form's own background: a double click on a group box, a label or a disabled
    // control reaches here as well, propagated from the child under the pointer.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint())) {
        FormDblClick();
        event->accept();
        return;
    }
    QDialog::mouseDoubleClickEvent(event);
}

void TfrmCom::setFramingEnabled(bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(cmbDataBits), static_cast<QWidget*>(cmbParity),
                       static_cast<QWidget*>(cmbStopBits), static_cast<QWidget*>(cmbSendHead),
                       static_cast<QWidget*>(cmbSendDlmt), static_cast<QWidget*>(cmbRecvDlmt),
                       static_cast<QWidget*>(edtRecvTout)})
        w->setEnabled(enabled);
}

void TfrmCom::updatePortTip()
{
    // What OpenPort would open for the name in the box ("COM65" is /dev/ttyACM0 here), or why
    // it would not open, in the words of the "Can't Open" box.
    platform::SerialError error;
    if (platform::SerialPort::check(comlink::deviceNameFor(toRecord(cmbPort->currentText())), &error))
        cmbPort->setToolTip(QString::fromStdString(error.device));
    else
        cmbPort->setToolTip(QString::fromStdString(platform::describePortError(error)));
}
