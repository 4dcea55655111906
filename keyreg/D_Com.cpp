// The link: the record RS232C and its globals, the settings file, opening and closing the
// port, framing and sending, the acknowledgement wait, the removal check, and the receive side:
// input read on the user-interface thread, errors, hang-ups and reply time-outs watched by the
// receive thread.

#include "D_Com.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "CodePage.h"
#include "DeviceNotices.h"
#include "FilePlaces.h"
#include "Frame.h"
#include "ProgramPath.h"
#include "Tick.h"

TRS232C RS232C;
std::string DataFile;
bool AckReceived = false;
bool SearchIdle = false;
std::unique_ptr<platform::SerialPort> PortHandle;
std::unique_ptr<TRecvThread> RecvThread;
platform::DeviceNotices* RemovalNotices = nullptr;
TComEvents* ComEvents = nullptr;
platform::SerialError LastOpenError;

namespace {

// How often the thread looks at the error word of a silent UART. Its counters change when data
// arrives, which wakes the thread anyway; only a break on an idle line waits for this look. A
// device without counters is never woken by time at all.
constexpr int kIdleCountersPollMs = 5000;

// How long a written frame may take through the kernel to the far side's reader on a loaded
// machine; a repaint started within it holds the frame up for as long as the repaint takes.
std::chrono::milliseconds frameHandOn(1);
std::chrono::steady_clock::time_point lastFrameWritten;

bool FrameJustWritten()
{
    return std::chrono::steady_clock::now() - lastFrameWritten < frameHandOn;
}

// The timer that keeps a wait's sleep in the event loop from running past its deadline. One
// for all waits, nested ones too: each restarts it before it sleeps, the outermost stops it.
QTimer* waitTick()
{
    static QPointer<QTimer> tick;
    if (!tick) {
        tick = new QTimer(QCoreApplication::instance());
        tick->setTimerType(Qt::PreciseTimer);
        tick->setSingleShot(true);
        QObject::connect(tick, &QTimer::timeout, tick, [] {});
    }
    return tick;
}

bool waitLoop(const std::function<bool()>& done, bool limited, uint32_t timeoutMs)
{
    const uint32_t start = platform::tickCount();
    if (done())
        return true;
    static int depth = 0;
    ++depth;
    const auto leave = qScopeGuard([] {
        if (--depth == 0)
            waitTick()->stop();
    });
    for (;;) {
        const uint32_t elapsed = platform::tickCount() - start;
        if (limited && elapsed > timeoutMs)
            return done();
        // The timer keeps WaitForMoreEvents from sleeping past the deadline; without a limit it
        // still fires now and then, so a flag cleared by another thread is noticed.
        const uint32_t slice = limited ? std::min<uint32_t>(timeoutMs - elapsed + 1, 50) : 50;
        waitTick()->start(int(slice));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Some event dispatchers return from the sleep before delivering what woke them.
        if (!done())
            QCoreApplication::processEvents();
        if (done())
            return true;
    }
}

}  // namespace

bool WaitForFlag(const std::function<bool()>& done, uint32_t timeoutMs)
{
    return waitLoop(done, true, timeoutMs);
}

void WaitForFlagForever(const std::function<bool()>& done)
{
    waitLoop(done, false, 0);
}

QString SettingsFilePath()
{
    return places::settingsFile(platform::programFilePath());
}

QString PortNameText()
{
    return platform::fromCp932(QByteArray::fromStdString(RS232C.PortName));
}

void LoadSettings()
{
    const QString path = SettingsFilePath();
    const platform::ProfileState state =
        comlink::loadSettingsFile(QFile::encodeName(path).toStdString(), RS232C, DataFile);
    // A file of that size is no settings file keyreg wrote: say so, and never save over it.
    if (state == platform::ProfileState::TooLarge && ComEvents)
        ComEvents->SetStatusText(
            1, QStringLiteral("NG ... ") + path +
                   QStringLiteral(" (larger than 1 MiB: not read, defaults in use, left unchanged)"));
    RS232C.PortOpen = false;
    RS232C.RecvRunning = false;
    SearchIdle = false;
}

bool SaveSettings(QString* why)
{
    const QString path = SettingsFilePath();
    std::string reason;
    bool saved = places::makeFolder(QFileInfo(path).path());
    if (!saved)
        reason = std::strerror(errno);
    else
        saved = comlink::saveSettingsFile(QFile::encodeName(path).toStdString(), RS232C, DataFile, &reason);
    if (saved)
        return true;
    if (why)
        *why = QString::fromLocal8Bit(reason);
    if (ComEvents)
        ComEvents->SetStatusText(1, QStringLiteral("NG ... ") + path);
    return false;
}

void ShowPortState()
{
    if (!ComEvents)
        return;
    const QString name = PortNameText();
    ComEvents->SetStatusText(0, name + (RS232C.PortOpen ? QStringLiteral(":OK") : QStringLiteral(":OFF")));
}

bool OpenPort(bool startRecvThread)
{
    ClosePort();
    // A thread that ended by itself (CommError) is finished; release it before a new one.
    if (RecvThread && !RS232C.RecvRunning)
        RecvThread.reset();

    LastOpenError = {};
    PortHandle = platform::SerialPort::open(comlink::deviceNameFor(RS232C.PortName), &LastOpenError);
    if (!PortHandle) {
        if (SearchIdle) {
            if (ComEvents)
                ComEvents->PortCannotOpen(PortNameText(), LastOpenError);
            ShowPortState();
        }
        RS232C.CommError = true;
        RS232C.PortOpen = false;
        RS232C.RecvRunning = false;
        return false;
    }
    PortHandle->applyLineSettings(comlink::lineSettingsFor(RS232C));
    RS232C.PortOpen = true;

    if (startRecvThread) {
        RS232C.CommError = false;
        RS232C.RecvRunning = true;
        RecvThread = std::make_unique<TRecvThread>();
        RecvThread->Start();
    }
    if (SearchIdle)
        ShowPortState();
    return true;
}

void ClosePort()
{
    if (!RS232C.PortOpen)
        return;
    if (RS232C.RecvRunning && RecvThread) {
        RecvThread->Terminate();
        // The thread may sit in a hand-over that only this thread can run: keep handling
        // events until it says it is done, then join it.
        WaitForFlagForever([] { return !RS232C.RecvRunning.load(); });
    }
    RecvThread.reset();
    if (PortHandle) {
        PortHandle->clearDtr();
        PortHandle->clearRts();
        PortHandle.reset();
    }
    RS232C.CommError = false;
    RS232C.PortOpen = false;
    RS232C.RecvRunning = false;
    if (SearchIdle)
        ShowPortState();
}

void SetCommError()
{
    RS232C.CommError = true;
    if (RecvThread)
        RecvThread->Wake();
}

FrameSent SendFrame(const QByteArray& payload)
{
    if (!RS232C.PortOpen || !PortHandle)
        return FrameSent::NotOpen;
    // A command line ends at its first zero byte; nothing after it goes out.
    const qsizetype nul = payload.indexOf('\0');
    const QByteArray frame =
        comlink::buildFrame(nul < 0 ? payload : payload.left(nul), RS232C.SendHead, RS232C.SendDlmt);
    const auto errorLine = [](uint32_t errors) {
        if (ComEvents)
            ComEvents->AddMonitorLine(QString::asprintf("ErrorMask:0x%08X", errors));
    };
    const platform::CommStatus status = PortHandle->status();
    if (status.errors != 0) {
        errorLine(status.errors);
        SetCommError();
        return FrameSent::PortError;
    }
    // A far end that stops reading fills the output queue; a frame that does not get in within
    // the write deadline is given up rather than leaving the window frozen in write(). The line
    // itself is not in error: what the far end sends is still read, and its hang-up seen.
    uint32_t writeErrors = 0;
    FrameSent sent = FrameSent::Sent;
    if (!PortHandle->writeAll(reinterpret_cast<const uint8_t*>(frame.constData()), size_t(frame.size()),
                              platform::kWriteTimeoutMs, &writeErrors)) {
        errorLine(writeErrors);
        if (writeErrors == platform::kCommTxFull) {
            sent = FrameSent::TimedOut;
        } else {
            SetCommError();
            sent = FrameSent::PortError;
        }
    }
    lastFrameWritten = std::chrono::steady_clock::now();
    return sent;
}

bool HoldForFrameJustWritten(QTimer* timer, bool& held)
{
    if (held || !FrameJustWritten()) {
        held = false;
        return false;
    }
    held = true;
    timer->start(1);
    return true;
}

void SetFrameHandOnForTests(int ms)
{
    frameHandOn = std::chrono::milliseconds(ms);
}

bool WaitAck(uint32_t timeoutMs)
{
    return WaitForFlag([] { return AckReceived; }, timeoutMs);
}

namespace {
bool portClosedHeld = false;  // the removal check closed the port during a run; not told yet
}  // namespace

void CheckPortRemoval(bool tell)
{
    // A second notice may arrive while the box of the first is open.
    static bool checking = false;
    if (checking || !RS232C.PortOpen)
        return;
    checking = true;
    // The last acknowledgement before a hang-up counts: take what is queued before the check.
    if (RecvThread)
        RecvThread->TakeQueuedInput();
    SendFrame(QByteArray());
    if (RS232C.CommError) {
        // A run's outcome, its duration and its log line come when the port goes, not after
        // the user has answered the box.
        const bool hold = tell && ComEvents && ComEvents->RegistrationRunning();
        if (tell && !hold && ComEvents)
            ComEvents->PortClosed(PortNameText());
        portClosedHeld = hold;
        ClosePort();
        SearchIdle = true;
    }
    checking = false;
}

bool TellHeldPortClosed(bool tell)
{
    if (!portClosedHeld)
        return false;
    portClosedHeld = false;
    if (tell && ComEvents)
        ComEvents->PortClosed(PortNameText());
    return true;
}

bool PortClosedHeld()
{
    return portClosedHeld;
}

void SendClosingHandshake(bool moduleInRegistrationMode)
{
    if (!RS232C.PortOpen || !moduleInRegistrationMode)
        return;
    AckReceived = false;
    if (SendFrame(QByteArrayLiteral("Q")) != FrameSent::Sent)
        return;  // a frame that did not go out cannot be acknowledged
    // Handles events while it waits; a hang-up (CommError from the receive thread) ends it.
    WaitForFlag([] { return AckReceived || !RS232C.PortOpen || RS232C.CommError.load(); }, 1000);
}

// ---------------------------------------------------------------------------------------------

// The receive thread's door into the user-interface thread. The calls go by slot name, so the
// call event is made and destroyed inside Qt, whose locks order the two threads.
class RecvHandOver : public QObject {
    Q_OBJECT
public:
    explicit RecvHandOver(TRecvThread* thread) : m_thread(thread) {}

public slots:
    void showTimedOutReply() { m_thread->ShowTimedOutReply(); }
    void wake() {}

private:
    TRecvThread* m_thread;
};

TRecvThread::TRecvThread() : m_reply(comlink::recvDlmtMode(RS232C.RecvDlmt))
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_port = PortHandle.get();
    m_notices = RemovalNotices;
    m_handOver = std::make_unique<RecvHandOver>(this);
    m_input = std::make_unique<QSocketNotifier>(m_port->fd(), QSocketNotifier::Read);
    m_input->setEnabled(false);
    QObject::connect(m_input.get(), &QSocketNotifier::activated, m_handOver.get(), [this] { readArrived(); });
    RS232C.RecvRunning = true;
    RS232C.CommError = false;
}

TRecvThread::~TRecvThread()
{
    if (m_thread.joinable()) {
        Terminate();
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TRecvThread::Start()
{
    m_lastRecvTick = platform::tickCount();
    m_input->setEnabled(true);
    m_thread = std::thread([this] { Execute(); });
}

void TRecvThread::Terminate()
{
    m_terminated = true;
    Wake();
}

void TRecvThread::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void TRecvThread::handOver(const char* slot)
{
    QMetaObject::invokeMethod(m_handOver.get(), slot, Qt::BlockingQueuedConnection);
}

void TRecvThread::Execute()
{
    while (!m_terminated) {
        if (m_port->status().errors != 0)
            RS232C.CommError = true;
        if (RS232C.CommError) {
            m_terminated = true;
            break;
        }
        const uint32_t timeout = RS232C.RecvTout;
        if (platform::tickCount() - m_lastRecvTick > timeout) {
            if (m_replyLen > 0)
                handOver("showTimedOutReply");
            m_lastRecvTick = platform::tickCount();
        }
        // Input does not wake this thread: a reply begun on the user-interface thread does.
        const uint64_t limit = m_port->hasErrorCounters() ? kIdleCountersPollMs : INT_MAX;
        int waitMs = limit == INT_MAX ? -1 : int(limit);
        if (m_replyLen > 0) {
            const uint32_t since = platform::tickCount() - m_lastRecvTick;
            const uint64_t left = since > timeout ? 0 : uint64_t(timeout) - since + 1;
            waitMs = int(std::min(left, limit));
        }
        m_port->waitForInput(waitMs, m_wakeFd, false);
        uint64_t drained = 0;
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &drained, sizeof drained);
    }
    // A hang-up is how a removed device shows itself; pseudo-terminals and machines without
    // udev give no other notice. It may have been seen here, by a read on the user-interface
    // thread or by a write: whoever saw it first, the thread ends and the notice follows.
    if (RS232C.CommError && m_port->hungUp() && m_notices)
        m_notices->postRemoval();
    RS232C.RecvRunning = false;
    // ClosePort may be asleep in the event loop waiting for the flag above.
    QMetaObject::invokeMethod(m_handOver.get(), "wake", Qt::QueuedConnection);
}

void TRecvThread::readArrived()
{
    // After a port error input is no longer taken, as when the receive thread has ended; after
    // a hang-up what came before it is taken first.
    if (RS232C.CommError) {
        if (m_port->hungUp())
            TakeQueuedInput();
        m_input->setEnabled(false);
        return;
    }
    // A UART's error counters move with the bytes that carried the error: look at them before
    // taking those bytes.
    if (m_port->hasErrorCounters() && m_port->status().errors != 0) {
        m_input->setEnabled(false);
        SetCommError();
        return;
    }
    uint8_t bytes[4096];
    const long got = m_port->readQueued(bytes, sizeof bytes);
    if (got < 0) {
        // A hung-up port stays readable: stop reading it, the receive thread reports it.
        m_input->setEnabled(false);
        SetCommError();
        return;
    }
    takeBytes(bytes, got);
}

void TRecvThread::TakeQueuedInput()
{
    uint8_t bytes[4096];
    // What the driver holds, and no more than its buffer: a far end that keeps sending is read
    // on by the input notifier, not here.
    for (int reads = 0; reads < 16; ++reads) {
        const long got = m_port->readQueued(bytes, sizeof bytes);
        if (got <= 0)
            return;
        takeBytes(bytes, got);
    }
}

void TRecvThread::takeBytes(const uint8_t* bytes, long n)
{
    if (n <= 0)
        return;
    m_bytesRead += uint64_t(n);
    while (n > 0) {
        bool complete = false;
        const int took = m_reply.feedSome(bytes, int(std::min<long>(n, INT_MAX)), &complete);
        bytes += took;
        n -= took;
        if (complete)
            ShowReply();
    }
    const bool begun = m_replyLen == 0 && m_reply.size() > 0;
    m_replyLen = m_reply.size();
    m_lastRecvTick = platform::tickCount();
    // A reply begun here is the receive thread's to time out; it may be asleep without limit.
    if (begun)
        Wake();
}

void TRecvThread::ShowTimedOutReply()
{
    // Input read since the thread looked may have ended the reply, or added to it.
    if (m_reply.size() == 0 || platform::tickCount() - m_lastRecvTick <= RS232C.RecvTout)
        return;
    ShowReply();
}

void TRecvThread::ShowReply()
{
    const QByteArray line = comlink::renderReply(m_reply.take());
    m_replyLen = 0;
    if (ComEvents)
        ComEvents->ReplyLine(line);
    if (line.startsWith(" 06h"))
        AckReceived = true;
}

#include "D_Com.moc"
