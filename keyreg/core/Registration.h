#pragma once
// The registration procedure without a display: the question, the header commands HeaderMode
// selects, the 70 key codes with an acknowledgement wait after each, the outcome and "Quit".
// The procedure talks to the module through a RegistrationLink and to the user through a
// RegistrationFrontEnd; the main window (boxes, grid cursor) and the command line (printed
// lines) are the two front ends, the link routines of D_Com the one link.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace comlink {

enum class RunOutcome {
    Declined,       // the question was not answered Yes: nothing was sent
    Success,        // all 70 key codes acknowledged
    FailedAtKey,    // no acknowledgement for key `key`
    NoHeaderAck,    // no acknowledgement for the ID or custom command
    PortLost,       // the port went away; `key` is the key in hand, 0 for the header
    WriteTimedOut,  // the module took no more bytes; `key` as for PortLost
    Stopped,        // stopped from outside (the window closing, a second Ctrl+C)
};

struct RunResult {
    RunOutcome outcome = RunOutcome::Declined;
    int key = 0;
    QList<QByteArray> header;  // the header commands as sent, in order
    uint32_t durationMs = 0;   // from the first command to the outcome
    // Success only: "Quit" went out after the success message. False when the port went after
    // the last acknowledgement; the module then stays in registration mode until it restarts.
    bool quitSent = false;
};

// "success", "failed at key 35", "no acknowledgement of the header", "port lost at key 10",
// "port lost at the header", "write timed out at key 10", "write timed out at the header",
// "stopped by closing"; empty for Declined.
QString outcomeText(const RunResult& result);

// The module's side. Every call runs on the thread that runs the procedure.
class RegistrationLink {
public:
    virtual ~RegistrationLink() = default;
    virtual void send(const QByteArray& payload) = 0;
    // Clears the acknowledgement, then waits up to 1000 ms for a new one while handling events.
    // False without one, and false when stopRequested() turned true or the port went during
    // the wait.
    virtual bool ackWait() = 0;
    // Marks the acknowledgement as received without waiting (no header command to wait for).
    virtual void assumeAcknowledged() = 0;
    // Sleeps without handling any event.
    virtual void pauseWithoutEvents(int ms) = 0;
    virtual bool stopRequested() = 0;
    virtual bool portLost() = 0;
    // A command of this run did not get into the port in time (the far end stopped reading).
    virtual bool writeTimedOut() { return false; }
};

// The user's side, called in this order as the run gets there.
class RegistrationFrontEnd {
public:
    virtual ~RegistrationFrontEnd() = default;
    virtual bool confirm() = 0;  // "登録を実行します。"; false ends the run, nothing sent
    virtual QString mkBox() = 0;
    virtual void setMkBox(const QString& text) = 0;
    virtual QString idBox() = 0;
    virtual void setIdBox(const QString& text) = 0;
    virtual void keysStarting() = 0;         // before key 1
    virtual void showProgress(int key) = 0;  // key `key` is about to be sent
    virtual void keysEnded() = 0;            // the last key sent, or the one it stopped at
    virtual QString keyCode(int key) = 0;    // the table's code for key 1..70
    // The outcome is known; runs before any outcome box, also for a stopped run.
    virtual void finished(const RunResult& result) = 0;
    virtual void succeeded() = 0;  // the success message; "Quit" follows once it returns
    virtual void failed() = 0;     // the failure message
};

struct RunHeader {
    int headerMode = 0;  // 0 none, 1 ID, 2 MK with ID or custom
    bool idTicked = false;
};

// Runs one registration. Throws platform::AppError ("'ab00' は整数ではありません") when
// HeaderMode 1 finds an ID that is no integer; nothing is sent then.
RunResult runRegistration(const RunHeader& header, RegistrationLink& link, RegistrationFrontEnd& frontEnd);

}  // namespace comlink
