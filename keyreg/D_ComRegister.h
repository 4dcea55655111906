#pragma once
// Unit D_Com, the registration's side of the link: the procedure's RegistrationLink on top of
// SendFrame, AckReceived and the event-handling wait, and the line each run leaves in the
// registration log. Shared by the window and the command line.

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <functional>
#include <optional>

#include "Failure.h"
#include "Registration.h"

class TComRegistrationLink : public comlink::RegistrationLink {
public:
    // stop: asked during every wait; true ends the run as stopped.
    explicit TComRegistrationLink(std::function<bool()> stop);

    void send(const QByteArray& payload) override;
    bool ackWait() override;
    void assumeAcknowledged() override;
    void pauseWithoutEvents(int ms) override;
    bool stopRequested() override;
    bool portLost() override;
    bool writeTimedOut() override { return m_writeTimedOut; }

    // The device the port was open on when the run began.
    const QString& device() const { return m_device; }
    // The front end has the run's record (shown, logged): a port that the removal check closed
    // during the run is told now, after the record and before the outcome box, unless the run
    // was stopped by closing. Also runs when the link goes, so that nothing stays held.
    void RecordTaken(bool stopped);
    ~TComRegistrationLink() override;

private:
    std::function<bool()> m_stop;
    QString m_device;
    bool m_writeTimedOut = false;
};

// A key-code file as a registration takes it: its bytes through the bounded reader (a regular
// file of at most keyfile::kFileMax bytes, opened without blocking), and the short hash of those
// bytes for the registration log, so the log names what was read and nothing read later.
struct TableFile {
    std::optional<QByteArray> bytes;  // nothing when it is refused or cannot be read
    bool refused = false;             // no regular file, or too large
    QString why;                      // for people, when there are no bytes
    QString hash;                     // empty without bytes
};
TableFile ReadTableFile(const QString& path);

// After a successful run has sent "Quit": waits up to 1000 ms, handling events, for the module's
// answer (inRegistrationMode() turning false), the port going or stop().
void WaitForQuitReply(const std::function<bool()>& inRegistrationMode, const std::function<bool()>& stop);

// What became of a line given to LogRegistration, told on the user-interface thread: an empty
// failure once it is in the log at path, else why it cannot be written there.
using LogTold =
    std::function<void(const QString& path, const QByteArray& line, const platform::Failure& failure)>;

// Queues the run's line for the registration log and returns at once: the log's lock may be
// held by another station for as long as it likes, and the run's result is shown meanwhile.
// tablePath names the key-code file (empty for a table never saved), tableHash the short hash
// of its bytes.
void LogRegistration(const comlink::RunResult& result, const QString& device, const QString& tablePath,
                     const QString& tableHash, LogTold told);

// How long a front end that ends waits for lines still queued behind the log's lock.
constexpr uint32_t kLogFinishMs = 1500;
// The front end ends: handles events for up to timeoutMs (less once stop() holds) while lines
// wait for the log's lock, then ends the writer. Lines still not written are printed whole on
// `to`, each after a line saying so; returns how many there were.
int FinishRegistrationLog(FILE* to, uint32_t timeoutMs, const std::function<bool()>& stop);
