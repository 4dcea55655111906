// The monitor pane and manual sending: clearing, the font, the send line with its history.

#include "D_Main.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

#include "CodePage.h"
#include "D_Com.h"
#include "RunFrames.h"
#include "Tick.h"

void TfrmMain::btnClearClick()
{
    ClearMonitor();
    SetStatusText(0, QString());
}

QFont MonitorFont(QFont font)
{
    // Monitor lines are plain text of any length: each line is laid out whole when it comes into
    // view, and shaping a 4 kB line costs milliseconds. Latin and Japanese text look the same
    // without it (as in a plain Windows edit control: no kerning, no ligatures); scripts that
    // need shaping still get it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

void TfrmMain::pnlFontDblClick()
{
    QFontDialog* dialog = fontDialog();
    dialog->setCurrentFont(memoRecv->font());
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QFont chosen = dialog->selectedFont();
    pnlFont->setText(QStringLiteral("Size:") + QString::number(chosen.pointSize()));
    memoRecv->setFont(MonitorFont(chosen));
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

namespace {
// A line after a quiet spell reaches the pane at the next pass of the event loop: by then
// whatever the line set going (a registration's next command) has been sent, so the repaint
// runs beside the line's traffic instead of before it. Lines that follow one another closer
// than a display frame are held until the line pauses for a frame, or at most kMonitorLateMs,
// and then go in together: a flood is read at the pace of the line, not of the repaints.
constexpr qint64 kMonitorFrameMs = 16;
constexpr qint64 kMonitorLateMs = 100;
}  // namespace

void TfrmMain::AddMonitorLine(const QString& line)
{
    const qint64 now = platform::steadyMs();
    if (m_pendingLines.isEmpty())
        m_firstPendingMs = now;
    m_lastLineMs = now;
    m_pendingLines << line;
    if (!m_monitorFlush) {
        m_monitorFlush = new QTimer(this);
        m_monitorFlush->setSingleShot(true);
        m_monitorFlush->setTimerType(Qt::PreciseTimer);
        connect(m_monitorFlush, &QTimer::timeout, this, [this] { monitorFlushDue(); });
    }
    if (m_monitorFlush->isActive())
        return;  // it looks at the lines when it fires
    m_flushAtOnce =
        m_pendingLines.size() == 1 && (m_lastFlushMs < 0 || now - m_lastFlushMs >= kMonitorFrameMs);
    m_monitorFlush->start(m_flushAtOnce ? 0 : int(kMonitorFrameMs));
}

void TfrmMain::monitorFlushDue()
{
    if (HoldForFrameJustWritten(m_monitorFlush, m_monitorHeld))
        return;
    const qint64 now = platform::steadyMs();
    const qint64 sinceLine = now - m_lastLineMs;
    const qint64 late = m_firstPendingMs + kMonitorLateMs - now;
    if (!m_flushAtOnce && sinceLine < kMonitorFrameMs && late > 0) {
        m_monitorFlush->start(int(std::min(kMonitorFrameMs - sinceLine, late)));
        return;
    }
    flushMonitor();
}

void TfrmMain::flushMonitor()
{
    if (m_pendingLines.isEmpty())
        return;
    m_lastFlushMs = platform::steadyMs();
    memoRecv->appendPlainText(m_pendingLines.join(QLatin1Char('\n')));
    m_pendingLines.clear();
    runframes::changed(this);
}

void TfrmMain::ClearMonitor()
{
    m_pendingLines.clear();
    memoRecv->clear();
}

int TfrmMain::MonitorLineCount() const
{
    const QTextDocument* doc = memoRecv->document();
    const int shown = doc->isEmpty() ? 0 : doc->blockCount();
    return shown + int(m_pendingLines.size());
}

QStringList TfrmMain::MonitorLines() const
{
    QStringList lines;
    if (!memoRecv->document()->isEmpty())
        lines = memoRecv->toPlainText().split(QLatin1Char('\n'));
    return lines + m_pendingLines;
}
