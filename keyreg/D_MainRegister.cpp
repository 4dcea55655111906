// The registration: the reply check that enables the button when a module announces itself,
// the run that writes the header and the 70 key codes with an acknowledgement wait after
// each, and the closing handshake.

#include "D_Main.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include <thread>

#include "AppError.h"
#include "CodePage.h"
#include "Commands.h"
#include "D_Com.h"
#include "Sound.h"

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
    if (!btnWrite->isEnabled()) {
        if (line.contains("KX-QB"))
            SetWriteEnabled(true);
        if (line.contains("KX-LINK8"))
            SetWriteEnabled(true);
        return;
    }
    if (line.contains("Quit"))
        SetWriteEnabled(false);
}

void TfrmMain::ClosingHandshake()
{
    if (!RS232C.PortOpen || !btnWrite->isEnabled())
        return;
    AckReceived = false;
    SendFrame(QByteArrayLiteral("Q"));
    WaitAck(1000);
}

bool TfrmMain::ackWait()
{
    AckReceived = false;
    WaitForFlag([this] { return AckReceived || m_abortRun; }, 1000);
    return AckReceived && !m_abortRun;
}

void TfrmMain::setRunLocks(bool running)
{
    // The run owns the port and the table's header while it waits: commands that would close
    // the port or replace the table wait until it ends.
    for (QAction* action : {mmNew, mmOpen, mmComPort})
        action->setEnabled(!running);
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

void TfrmMain::runRegistration()
{
    if (QMessageBox::warning(this, QStringLiteral("登録"), QStringLiteral("登録を実行します。"),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    if (HeaderMode == 2 && ckID->isChecked()) {
        edtMkCode->setText(comlink::normaliseMkCode(edtMkCode->text()));
        SendFrame(comlink::mkCommand(edtMkCode->text()));
        ackWait();  // an MK code without acknowledgement is not an error
        if (m_abortRun)
            return;
        edtIdCode->setText(comlink::normaliseIdMode2(edtIdCode->text()));
        SendFrame(comlink::idCommand(comlink::strToDecimal(edtIdCode->text()).value_or(0)));
        ackWait();
    } else if (HeaderMode == 2) {
        edtMkCode->setText(comlink::normaliseCustomCode(edtMkCode->text()));
        SendFrame(comlink::customCommand(edtMkCode->text()));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // handles no events on purpose
        ackWait();
    } else if (HeaderMode == 1) {
        edtIdCode->setText(comlink::normaliseIdMode1(edtIdCode->text()));
        const std::optional<int32_t> id = comlink::strToDecimal(edtIdCode->text());
        if (!id)
            throw platform::AppError(QStringLiteral("'%1' は整数ではありません").arg(edtIdCode->text()));
        SendFrame(comlink::idCommand(*id));
        ackWait();
    } else {
        AckReceived = true;
    }
    if (m_abortRun)
        return;

    if (AckReceived) {
        SetCol(1);
        for (int r = 1; r <= RowCount() - 1; ++r) {
            FollowRow(r);
            SendFrame(comlink::keyCommand(r, Cell(1, r)));
            if (!ackWait())
                break;
        }
        FollowRowNow();
    }
    if (m_abortRun)
        return;

    if (AckReceived) {
        SetRow(1);
        QMessageBox::warning(this, QStringLiteral("確認"),
                             QStringLiteral("登録完了！\n登録モードを終了し、通常モードに戻ります。"));
        SendFrame(QByteArrayLiteral("Quit"));
    } else {
        QMessageBox::warning(this, QStringLiteral("確認"),
                             QStringLiteral("登録失敗！\n登録モードに設定されていますか？"
                                            "またはケーブル、ＣＯＭポート設定を確認して下さい。"));
    }
}
