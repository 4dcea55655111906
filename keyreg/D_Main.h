#pragma once
// Unit D_Main: the main window TfrmMain. D_Main.cpp builds the frame and runs start-up and
// closing; the key-code table and its header are in D_MainTable.cpp, the registration in
// D_MainRegister.cpp, the data files in D_MainFiles.cpp, the monitor and manual send in
// D_MainMonitor.cpp. The controls are public, as the other units and the tests reach them.

#include <QFileDialog>
#include <QFontDialog>
#include <QMainWindow>
#include <QString>

#include "D_ComEvents.h"
#include "Failure.h"
#include "KeyFile.h"
#include "ProgramTitle.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QTimer;
class QToolButton;

class TComWatch;
namespace platform {
class DeviceNotices;
class PortWatch;
}

// The link's front end: its status texts, monitor lines and replies land here, its boxes are
// shown here (TComEvents).
class TfrmMain : public QMainWindow, public TComEvents {
public:
    explicit TfrmMain(QWidget* parent = nullptr);  // FormCreate
    ~TfrmMain() override;

    // pnlTop
    QFrame* pnlTop = nullptr;
    QPushButton* btnWrite = nullptr;
    QLabel* lblIdText = nullptr;
    QLabel* lblIdCode = nullptr;
    QLineEdit* edtIdCode = nullptr;
    QCheckBox* ckID = nullptr;
    QLabel* lblMkCode = nullptr;
    QLineEdit* edtMkCode = nullptr;
    // the table: Qt rows 0..69 are keys 1..70; the title row is the horizontal header
    QTableWidget* sGrid = nullptr;
    // pnlMonitor
    QFrame* pnlMonitor = nullptr;
    QToolButton* btnClear = nullptr;
    QLabel* pnlFont = nullptr;
    QPushButton* btnSend = nullptr;
    QComboBox* cmbSend = nullptr;
    QPlainTextEdit* memoRecv = nullptr;
    QStatusBar* sBar = nullptr;
    QLabel* sBarPanel0 = nullptr;
    QLabel* sBarPanel1 = nullptr;
    // menu
    QMenu* mmFile = nullptr;
    QAction* mmNew = nullptr;
    QAction* mmOpen = nullptr;
    QAction* mmSave = nullptr;
    QAction* N1 = nullptr;
    QAction* mmComPort = nullptr;
    QAction* N2 = nullptr;
    QAction* mmQuit = nullptr;
    // keys for the double-click actions (no menu entry): the monitor font, the two header switches
    QAction* mmFont = nullptr;
    QAction* mmHeaderId = nullptr;
    QAction* mmHeaderCode = nullptr;
    // dialogs, built on first use
    QFileDialog* dlgOpen = nullptr;
    QFileDialog* dlgSave = nullptr;
    QFontDialog* dlgFont = nullptr;

    int Tag = 0;
    int HeaderMode = 0;

    // start-up and closing
    void FormShow();
    void FormActivate();
    void FormClose();
    void mmQuitClick();
    void mmComPortClick();
    // The first SIGTERM, SIGINT or SIGHUP: every open box is answered as its safe default (No
    // for a question, OK otherwise, a dialog cancelled), now and while the window closes; then
    // the window closes as Quit does.
    void CloseOnSignal();

    // key-code table
    void ApplyHeaderMode();
    void ShowIdControls();
    void sGridSelectCell();
    // Returns true when the key was used up (the cursor moved and the editor reopened).
    bool sGridKeyPress(QChar key);
    void ckIDMouseUp(Qt::MouseButton button);
    void pnlMonitorDblClick();
    void sBarDblClick();
    // Tells the user, at the box, that characters were refused there (those CP932 lacks, a comma
    // in a code); place names the cell or box ("RS Code 5", "ID No.", "Send").
    void InputRefused(QWidget* box, const QString& place, const QString& characters);

    // the grid in the toolkit's terms: col 0..2, row 0 the titles, rows 1..70 the keys
    int RowCount() const { return keyfile::kKeys + 1; }
    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);
    int Row() const;
    void SetRow(int row);
    int Col() const;
    void SetCol(int col);
    int GridTag() const { return m_gridTag; }
    // The current row following a registration's progress: moved at most once per display
    // frame, the latest row always landing; FollowRowNow() lands a pending move at once.
    void FollowRow(int row);
    void FollowRowNow();

    // registration
    void SetWriteEnabled(bool on);
    // line: the rendered reply as bytes; the model names are searched in them, since a noise
    // byte before a name could pair with its first letter when decoded.
    void CheckReply(const QByteArray& line);
    void ClosingHandshake();
    void btnWriteClick();
    bool RegistrationRunning() const override { return m_runActive; }

    // data files
    // The table named on the command line: read at the first show instead of the remembered
    // one, and remembered in its place once read, as Open does.
    void SetStartTable(const QString& path) { m_startTable = path; }
    void FirstShowFiles();
    void LoadKeyFile(const QString& path);
    void SaveKeyFile(const QString& path);
    void mmNewClick();
    void mmOpenClick();
    void mmSaveClick();
    keyfile::KeyTable TableState() const;
    void ApplyTableState(const keyfile::KeyTable& table);
    QString OpenDialogFileName() const { return m_openFileName; }
    QString SaveDialogFileName() const { return m_saveFileName; }
    QString DialogInitialDir() const { return m_initialDir; }

    // monitor and manual send
    void btnClearClick();
    void pnlFontDblClick();
    void btnSendClick();
    bool cmbSendKeyPress(QChar key);
    void AddSendHistory();
    // Lines reach the pane in batches a few milliseconds apart, so a fast conversation does
    // not wait for a repaint per reply; the count and the lines include those still queued.
    void AddMonitorLine(const QString& line) override;
    int MonitorLineCount() const;
    QStringList MonitorLines() const;
    void ClearMonitor();

    // status bar
    void SetStatusText(int panel, const QString& text) override;
    // Panel 1 shows text ("NG ... path"); the failure's words are its tooltip.
    void ShowStatusFailure(const QString& text, const platform::Failure& failure);
    QString StatusText(int panel) const;

    // the link's events (the rest of TComEvents is above)
    void ReplyLine(const QByteArray& line) override;
    void PortCannotOpen(const QString& portName, const platform::SerialError& error) override;
    void PortClosed(const QString& portName) override;
    void PortReopened() override;
    void PortWaiting(const QString& portName, const QString& reason) override;

    platform::DeviceNotices* Notices() const;
    platform::PortWatch* PortWatcher() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTop();
    void buildGrid();
    void buildMonitor();
    void buildMenu();
    void nameControls();
    void addKeyboardWays();
    QFileDialog* fileDialog(QFileDialog::AcceptMode mode);
    QFontDialog* fontDialog();
    void setUpTable();
    QString runFileDialog(QFileDialog* dialog, const QString& lastName);
    void rememberDataFile(const QString& path);
    void runRegistration();
    void setRunLocks(bool running);

    void flushMonitor();
    void monitorFlushDue();
    void placeOnScreen();
    void placeAgainForFrame();
    void fitSendBox();
    void followPending();

    void answerOpenBoxes();

    TComWatch* m_comWatch = nullptr;
    QStringList m_pendingLines;
    QTimer* m_monitorFlush = nullptr;
    int m_gridTag = 0;
    bool m_placed = false;
    bool m_replacedForFrame = false;
    QMargins m_placementFrame;
    int m_followRow = 0;  // a row still to be made current, 0 for none
    QTimer* m_followTimer = nullptr;
    qint64 m_lastFollowMs = -1;
    qint64 m_lastFlushMs = -1;
    qint64 m_firstPendingMs = 0;
    qint64 m_lastLineMs = 0;
    bool m_flushAtOnce = false;
    bool m_monitorHeld = false;  // the flush due now waits once for a frame just written
    bool m_followHeld = false;   // the same for the row following
    bool m_runActive = false;
    bool m_abortRun = false;
    bool m_closeAfterRun = false;
    bool m_closing = false;
    bool m_closed = false;
    QString m_startTable;
    QString m_openFileName;
    QString m_saveFileName;
    QString m_initialDir;
    keyfile::TextForm m_keyFileForm;  // of the table last read
    // The file last read or saved and the short hash of its bytes then: Save asks before it
    // replaces that file when another program has changed it since.
    QString m_knownFilePath;
    QString m_knownFileHash;
    void SetFileStatus(const QString& text, const QString& reason);
};

extern TfrmMain* frmMain;

// The monitor's font: the given one, laid out without optional shaping.
QFont MonitorFont(QFont font);
