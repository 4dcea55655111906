// The registration: the reply check that enables the button when a module announces itself,
// the run that writes the header and the 70 key codes with an acknowledgement wait after
// each, and the closing handshake.

#include "D_Main.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include "Announcement.h"
#include "AppError.h"
#include "CodePage.h"
#include "Commands.h"
#include "D_Com.h"
#include "D_ComRegister.h"
#include "KeptWarningBox.h"
#include "RunFrames.h"
#include "PortWatch.h"
#include "Registration.h"
#include "RegistrationLog.h"
#include "Sound.h"

void TfrmMain::ShowStatusFailure(const QString& text, const platform::Failure& failure)
{
    // The text stays as it is; the reason is the panel's tooltip.
    SetStatusText(1, text);
    sBarPanel1->setToolTip(QString::fromStdString(failure.words));
}

void TfrmMain::SetWriteEnabled(bool on)
{
    if (on) {
        platform::playEventSound("complete");
        btnWrite->setEnabled(true);
        btnWrite->setFocus();
    } else {
        btnWrite->setEnabled(false);
    }
}

void TfrmMain::CheckReply(const QByteArray& line)
{
    const comlink::ModeChange change = comlink::checkReplyLine(line, btnWrite->isEnabled());
    for (int i = 0; i < change.announcements; ++i)
        SetWriteEnabled(true);  // a chime for each model name
    if (change.ended)
        SetWriteEnabled(false);
}

void TfrmMain::ClosingHandshake()
{
    SendClosingHandshake(btnWrite->isEnabled());
}

void TfrmMain::setRunLocks(bool running)
{
    // The run owns the port and the table's header while it waits: commands that would close
    // the port or replace the table wait until it ends.
    for (QAction* action : {mmNew, mmOpen, mmComPort})
        action->setEnabled(!running);
    // A port that comes back during the run (its outcome box may stay up for minutes) is
    // opened once the run has ended, not only while the watch's short retries last.
    PortWatcher()->setPaused(running);
}

void TfrmMain::btnWriteClick()
{
    if (m_runActive)
        return;  // one run at a time; the waits below let the button be clicked again
    m_runActive = true;
    m_abortRun = false;
    setRunLocks(true);
    try {
        runRegistration();
    } catch (...) {
        setRunLocks(false);
        m_runActive = false;
        throw;
    }
    setRunLocks(false);
    m_runActive = false;
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        close();
    }
}

namespace {

// The window as the registration's front end: the boxes, the header fields, the grid's cursor.
class TWindowRegistration : public comlink::RegistrationFrontEnd {
public:
    TWindowRegistration(TfrmMain* w, TComRegistrationLink& link) : m_w(w), m_link(link)
    {
        m_tablePath = platform::fromCp932(QByteArray::fromStdString(DataFile));
        m_tableHash = ReadTableFile(m_tablePath).hash;
    }
    ~TWindowRegistration() override { showTable(); }

    // From the "Yes" on, the window is drawn once a display frame until the outcome box is up.
    bool confirm() override
    {
        const bool yes = KeptWarningBox(m_w, QStringLiteral("登録"), QStringLiteral("登録を実行します。"),
                                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        if (yes)
            runframes::begin(m_w);
        return yes;
    }
    QString mkBox() override { return m_w->edtMkCode->text(); }
    void setMkBox(const QString& text) override { m_w->edtMkCode->setText(text); }
    QString idBox() override { return m_w->edtIdCode->text(); }
    void setIdBox(const QString& text) override { m_w->edtIdCode->setText(text); }
    void keysStarting() override { m_w->SetCol(1); }
    // The cursor shows the progress.
    void showProgress(int key) override { m_w->FollowRow(key); }
    // The cursor's last moves (to the last row sent, then back to row 1 on success) are drawn
    // once the outcome box's first frame is painted: a repaint of the whole table would
    // otherwise come between the last acknowledgement and the box.
    void keysEnded() override
    {
        m_tableHeld = m_w->sGrid->updatesEnabled();
        m_w->sGrid->setUpdatesEnabled(false);
        m_w->FollowRowNow();
    }
    QString keyCode(int key) override { return m_w->Cell(1, key); }
    // A run with an outcome box logs while the box is up, so a slow disk's fsync never holds
    // the box back; a stopped run has no box and logs at once, and so does a run whose port went:
    // its removal box comes first, and the record must not wait for the user's answer.
    void finished(const comlink::RunResult& result) override
    {
        m_result = result;
        m_logPending = true;
        const bool stopped = result.outcome == comlink::RunOutcome::Stopped;
        if (stopped || PortClosedHeld())
            writePendingLog();
        m_link.RecordTaken(stopped);
    }
    void succeeded() override
    {
        m_w->SetRow(1);
        showOutcome(QStringLiteral("登録完了！\n登録モードを終了し、通常モードに戻ります。"));
    }
    void failed() override
    {
        showOutcome(QStringLiteral("登録失敗！\n登録モードに設定されていますか？"
                                   "またはケーブル、ＣＯＭポート設定を確認して下さい。"));
    }

private:
    void writePendingLog()
    {
        if (!m_logPending)
            return;
        m_logPending = false;
        // The answer comes once the line is in, however long another station holds the lock.
        const QPointer<TfrmMain> w = m_w;
        LogRegistration(m_result, m_link.device(), m_tablePath, m_tableHash,
                        [w](const QString& path, const QByteArray&, const platform::Failure& failure) {
                            if (w && failure.failed())
                                w->ShowStatusFailure(QStringLiteral("NG ... ") + path, failure);
                        });
    }
    void showTable()
    {
        if (m_tableHeld)
            m_w->sGrid->setUpdatesEnabled(true);
        m_tableHeld = false;
        runframes::end(m_w);
    }
    // The table and the log follow once the box's first frame is on the screen.
    void showOutcome(const QString& text)
    {
        const auto afterFirstFrame = [this] {
            showTable();
            writePendingLog();
        };
        KeptWarningBox(m_w, QStringLiteral("確認"), text, QMessageBox::Ok, afterFirstFrame);
        showTable();
        writePendingLog();
    }

    TfrmMain* m_w;
    TComRegistrationLink& m_link;
    QString m_tablePath;
    QString m_tableHash;
    comlink::RunResult m_result;
    bool m_logPending = false;
    bool m_tableHeld = false;  // the table's drawing waits for the outcome box
};

}  // namespace

void TfrmMain::runRegistration()
{
    TComRegistrationLink link([this] { return m_abortRun; });
    TWindowRegistration frontEnd(this, link);
    const comlink::RunResult result =
        comlink::runRegistration({HeaderMode, ckID->isChecked()}, link, frontEnd);
    // Closing after the completion box: the module leaves registration mode with its "Quit"
    // line, so the closing handshake that follows sends nothing more.
    if (result.outcome == comlink::RunOutcome::Success && result.quitSent && m_closeAfterRun)
        WaitForQuitReply([this] { return btnWrite->isEnabled(); }, [] { return false; });
    if (result.outcome == comlink::RunOutcome::Success && !result.quitSent)
        AddMonitorLine(
            QStringLiteral("\"Quit\" not sent: %1 went after the last acknowledgement").arg(PortNameText()));
}
