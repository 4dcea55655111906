#pragma once
// Unit D_Com: the link state (the record RS232C and the globals beside it), the link routines
// (settings file, port, frames, acknowledgement wait, removal check, closing handshake) and the
// receive thread. It knows no front end: what happens on the line goes to ComEvents
// (D_ComEvents.h). The link settings dialog TfrmCom lives in D_ComDialog.h, the watch for a
// port that comes back in D_ComWatch.h. Everything here runs on the user-interface thread
// except TRecvThread's polling loop.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "D_ComEvents.h"
#include "LinkSettings.h"
#include "Reply.h"
#include "SerialPort.h"

class QSocketNotifier;
class QTimer;
class TRecvThread;
class RecvHandOver;
namespace platform {
class DeviceNotices;
}

extern TRS232C RS232C;
extern std::string DataFile;  // narrow CP932 path of the current key-code file
extern bool AckReceived;
extern bool SearchIdle;
extern std::unique_ptr<platform::SerialPort> PortHandle;
extern std::unique_ptr<TRecvThread> RecvThread;
// Where a receive thread posts a removal notice when its port hangs up: the notices of the
// front end's TComWatch.
extern platform::DeviceNotices* RemovalNotices;
// Why the last OpenPort failed.
extern platform::SerialError LastOpenError;

// keyreg.ini beside the program.
QString SettingsFilePath();
// RS232C.PortName as text for people ("COM3").
QString PortNameText();

void LoadSettings();
// On failure the status bar says "NG ... path", and *why (when given) says why for people.
bool SaveSettings(QString* why = nullptr);

bool OpenPort(bool startRecvThread);
void ClosePort();
void ShowPortState();

enum class FrameSent {
    Sent,
    NotOpen,    // no port: nothing written
    PortError,  // the error word was set (or the device hung up): the error line, CommError
    // The far end did not take the frame within the write deadline: the error line, the rest
    // of the frame dropped. The port stays as it was, read and watched for a hang-up.
    TimedOut,
};
FrameSent SendFrame(const QByteArray& payload);
// For display work that a timer starts, when the timer fires a moment after SendFrame wrote a
// frame: true when the work is to wait, with the timer started again for 1 ms. Put off, the
// repaint lets the kernel pass the frame on first instead of holding it on this thread's CPU.
// It waits once per `held` flag, so frames back to back cannot starve it.
bool HoldForFrameJustWritten(QTimer* timer, bool& held);
void SetFrameHandOnForTests(int ms);  // how long "a moment" is; 1 ms unless a test says
bool WaitAck(uint32_t timeoutMs);
// Runs on every device-removal notice. A port found gone is closed and the front end told
// (PortClosed), unless `tell` is false (the front end is closing: nobody is to redo the link
// settings). While a registration run owns the link the port is closed at once, which ends the
// run's wait, and the telling is held until the run has taken its record (TellHeldPortClosed).
void CheckPortRemoval(bool tell = true);
// Tells the front end of a port that the removal check closed during a run, once; `tell` false
// drops it (a run stopped by closing). True when one was held.
bool TellHeldPortClosed(bool tell = true);
bool PortClosedHeld();
// When the window closes or the command line ends: a module still in registration mode (the
// front end has seen it announce itself and no "Quit" since) is sent "Q", and its
// acknowledgement waited for up to 1000 ms, or until the port goes; the outcome does not matter.
void SendClosingHandshake(bool moduleInRegistrationMode);

// Sets CommError and wakes the receive thread so that it ends.
void SetCommError();

// Handles user-interface events until done() holds or more than timeoutMs have passed (an
// unsigned tick difference; exactly timeoutMs still waits), sleeping in the event loop
// between events rather than spinning. Returns done(). done() is tested before any event.
bool WaitForFlag(const std::function<bool()>& done, uint32_t timeoutMs);
// The same without a limit.
void WaitForFlagForever(const std::function<bool()>& done);
// The receive side of an open port. Input is read on the user-interface thread the moment it
// arrives (a socket notifier there), through the reply assembly and display, so a reply never
// waits for two threads to meet. The receive thread watches the port for errors and a hang-up
// and times out a reply left unfinished, handing its display to the user-interface thread and
// blocking until that has run. Owned by RecvThread; ClosePort stops it and joins it.
class TRecvThread {
public:
    TRecvThread();
    ~TRecvThread();  // joins
    TRecvThread(const TRecvThread&) = delete;
    TRecvThread& operator=(const TRecvThread&) = delete;

    void Start();      // also starts reading input
    void Terminate();  // the stop request; also wakes the thread
    void Wake();       // makes the thread look at CommError now

    // User-interface thread, through the hand-over: shows the reply begun so far if it is
    // still there and no byte has come for longer than RecvTout.
    void ShowTimedOutReply();
    // Takes everything still queued on the port through the reply assembly and display, also
    // after a hang-up was seen: the module's last acknowledgement may sit just before it.
    void TakeQueuedInput();
    // Bytes read from the port since the thread started (user-interface thread).
    uint64_t BytesRead() const { return m_bytesRead; }

private:
    void Execute();
    void handOver(const char* slot);
    void readArrived();                            // the input notifier's read
    void takeBytes(const uint8_t* bytes, long n);  // assembly and display of what was read
    void ShowReply();

    platform::SerialPort* m_port = nullptr;  // PortHandle, which stays while the thread runs
    platform::DeviceNotices* m_notices = nullptr;
    std::unique_ptr<RecvHandOver> m_handOver;  // lives on the user-interface thread
    std::unique_ptr<QSocketNotifier> m_input;  // the same; enabled by Start

    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    int m_wakeFd = -1;  // eventfd

    comlink::ReplyAssembler m_reply;
    uint64_t m_bytesRead = 0;
    std::atomic<int> m_replyLen{0};  // mirrors m_reply.size() for the thread's time-out
    std::atomic<uint32_t> m_lastRecvTick{0};
};
