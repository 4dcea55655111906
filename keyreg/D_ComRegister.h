#pragma once
// Unit D_Com, the registration's side of the link: the procedure's RegistrationLink on top of
// SendFrame, AckReceived and the event-handling wait, and the line each run leaves in the
// registration log. Shared by the window and the command line.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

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
    QString hash;                     // empty without bytes
};
TableFile ReadTableFile(const QString& path);

// After a successful run has sent "Quit": waits up to 1000 ms, handling events, for the module's
// answer (inRegistrationMode() turning false), the port going or stop().
void WaitForQuitReply(const std::function<bool()>& inRegistrationMode, const std::function<bool()>& stop);

// Appends the run's line to the registration log. tablePath names the key-code file (empty for
// a table never saved), tableHash the short hash of its bytes. False with *error when the log
// cannot be written.
bool LogRegistration(const comlink::RunResult& result, const QString& device, const QString& tablePath,
                     const QString& tableHash, QString* error = nullptr);
