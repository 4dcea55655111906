// The monitor pane and manual sending: clearing, the font, the send line with its history.

#include "D_Main.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include "CodePage.h"
#include "D_Com.h"

void TfrmMain::btnClearClick()
{
    memoRecv->clear();
    SetStatusText(0, QString());
}

void TfrmMain::pnlFontDblClick()
{
    dlgFont->setCurrentFont(memoRecv->font());
    if (dlgFont->exec() != QDialog::Accepted)
        return;
    const QFont chosen = dlgFont->selectedFont();
    pnlFont->setText(QStringLiteral("Size:") + QString::number(chosen.pointSize()));
    memoRecv->setFont(chosen);
}

void TfrmMain::btnSendClick()
{
    SendFrame(platform::toCp932(cmbSend->currentText()));
    AddSendHistory();
}

bool TfrmMain::cmbSendKeyPress(QChar key)
{
    if (key != QChar(13))
        return false;
    AddSendHistory();
    btnSend->setFocus();
    return true;
}

void TfrmMain::AddSendHistory()
{
    const QString text = cmbSend->currentText();
    for (int i = 0; i < cmbSend->count(); ++i) {
        if (cmbSend->itemText(i) == text)
            return;
    }
    // Adding an item to an editable box may replace its edit text; keep what was typed.
    cmbSend->addItem(text);
    cmbSend->setEditText(text);
}

void TfrmMain::AddMonitorLine(const QString& line)
{
    memoRecv->appendPlainText(line);
}

int TfrmMain::MonitorLineCount() const
{
    const QTextDocument* doc = memoRecv->document();
    if (doc->isEmpty())
        return 0;
    return doc->blockCount();
}
