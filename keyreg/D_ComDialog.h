#pragma once
// Unit D_Com, the link settings dialog TfrmCom: shows the record RS232C, lets the user change the
// port and the speed (the framing fields unlock with a double click on the background), and
// searches COM1..COM99 for a port that opens, on every opening and from the "接続ﾎﾟｰﾄ" button.
// The dialog only changes the record in memory; the main window's menu handler saves the file
// and reopens the port. Modal result: 1 after "設定", 2 after "キャンセル" or the close box.

#include <QDialog>

class QCloseEvent;
class QComboBox;
class QGroupBox;
class QHideEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QToolButton;

class TfrmCom : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;

    explicit TfrmCom(QWidget* parent = nullptr);
    ~TfrmCom() override;

    // Event handlers, named after the form's events.
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDblClick();
    // Throws platform::AppError when the speed, data bits or stop bits are not an integer; the
    // fields read before the failing one stay stored. The button runs it through guarded().
    void btnOkClick();
    void btnCancelClick();
    void btnPortClick();

    // Tries RS232C.PortName, else scans COM1..COM99; true when a port opened. Leaves no port open.
    bool SearchPort();

    // True from the show until the show-time search has ended, and while any search runs: the
    // time in which a close request is deferred or dropped and "接続ﾎﾟｰﾄ" is ignored.
    bool isSearching() const { return m_showSearchQueued || m_searchDepth > 0; }

    // 0 while closed, 1 from the start of FormShow until FormClose.
    int Tag = 0;

    QGroupBox* gbCompara = nullptr;
    QToolButton* btnPort = nullptr;
    QComboBox* cmbPort = nullptr;
    QLabel* lblSpeed = nullptr;
    QComboBox* cmbSpeed = nullptr;
    QLabel* lblDataBits = nullptr;
    QComboBox* cmbDataBits = nullptr;
    QLabel* lblParity = nullptr;
    QComboBox* cmbParity = nullptr;
    QLabel* lblStopBits = nullptr;
    QComboBox* cmbStopBits = nullptr;
    QGroupBox* gbSend = nullptr;
    QLabel* lblSendHead = nullptr;
    QComboBox* cmbSendHead = nullptr;
    QLabel* lblSendDlmt = nullptr;
    QComboBox* cmbSendDlmt = nullptr;
    QGroupBox* gbRecv = nullptr;
    QLabel* lblRecvDlmt = nullptr;
    QComboBox* cmbRecvDlmt = nullptr;
    QLabel* lblRecvTout = nullptr;
    QLineEdit* edtRecvTout = nullptr;
    QLabel* lblRecvToutUnit = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QProgressBar* prgBar = nullptr;

public slots:
    // The close box and reject() count as "キャンセル".
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void buildControls();
    void nameControls();
    void setFramingEnabled(bool enabled);
    void updatePortTip();
    void runShowSearch();
    // A close with `result`, deferred until a button-started search ends, dropped during the
    // show-time search.
    void requestClose(int result);
    void runPendingClose();

    bool m_showSearchQueued = false;
    int m_searchDepth = 0;
    int m_pendingResult = 0; // a close asked for during a button-started search
    bool m_closing = false;  // inside done(): the close event that may follow is ours
};

extern TfrmCom* frmCom;
