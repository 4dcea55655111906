// The registration procedure: header commands by HeaderMode, the 70 key codes, the outcome,
// "Quit". Every wait goes through the link, every box and cursor move through the front end,
// so the window and the command line run the same steps in the same order.

#include "Registration.h"

#include "AppErrorType.h"
#include "Commands.h"
#include "KeyFile.h"
#include "Tick.h"

namespace comlink {

namespace {

// Sends one header command and remembers it for the record.
void sendHeader(RegistrationLink& link, RunResult& result, const QByteArray& command)
{
    result.header << command;
    link.send(command);
}

RunOutcome failureOutcome(RegistrationLink& link, bool inKeys)
{
    if (link.portLost())
        return RunOutcome::PortLost;
    if (link.writeTimedOut())
        return RunOutcome::WriteTimedOut;
    return inKeys ? RunOutcome::FailedAtKey : RunOutcome::NoHeaderAck;
}

}  // namespace

QString outcomeText(const RunResult& result)
{
    switch (result.outcome) {
    case RunOutcome::Declined:
        return QString();
    case RunOutcome::Success:
        return QStringLiteral("success");
    case RunOutcome::FailedAtKey:
        return QStringLiteral("failed at key %1").arg(result.key);
    case RunOutcome::NoHeaderAck:
        return QStringLiteral("no acknowledgement of the header");
    case RunOutcome::PortLost:
        return result.key > 0 ? QStringLiteral("port lost at key %1").arg(result.key)
                              : QStringLiteral("port lost at the header");
    case RunOutcome::WriteTimedOut:
        return result.key > 0 ? QStringLiteral("write timed out at key %1").arg(result.key)
                              : QStringLiteral("write timed out at the header");
    case RunOutcome::Stopped:
        return QStringLiteral("stopped by closing");
    }
    return QString();
}

RunResult runRegistration(const RunHeader& header, RegistrationLink& link, RegistrationFrontEnd& frontEnd)
{
    RunResult result;
    if (!frontEnd.confirm())
        return result;
    const uint32_t start = platform::tickCount();
    auto finish = [&](RunOutcome outcome, int key) {
        result.outcome = outcome;
        result.key = key;
        result.durationMs = platform::tickCount() - start;
        frontEnd.finished(result);
        return result;
    };

    bool acked = false;
    if (header.headerMode == 2 && header.idTicked) {
        frontEnd.setMkBox(normaliseMkCode(frontEnd.mkBox()));
        sendHeader(link, result, mkCommand(frontEnd.mkBox()));
        link.ackWait();  // an MK code without acknowledgement is not an error
        if (link.stopRequested())
            return finish(RunOutcome::Stopped, 0);
        if (link.portLost() || link.writeTimedOut()) {  // but a module that has gone is
            finish(failureOutcome(link, false), 0);
            frontEnd.failed();
            return result;
        }
        frontEnd.setIdBox(normaliseIdMode2(frontEnd.idBox()));
        sendHeader(link, result, idCommand(strToDecimal(frontEnd.idBox()).value_or(0)));
        acked = link.ackWait();
    } else if (header.headerMode == 2) {
        frontEnd.setMkBox(normaliseCustomCode(frontEnd.mkBox()));
        sendHeader(link, result, customCommand(frontEnd.mkBox()));
        link.pauseWithoutEvents(500);
        acked = link.ackWait();
    } else if (header.headerMode == 1) {
        frontEnd.setIdBox(normaliseIdMode1(frontEnd.idBox()));
        const std::optional<int32_t> id = strToDecimal(frontEnd.idBox());
        if (!id)
            throw platform::AppError(QStringLiteral("'%1' は整数ではありません").arg(frontEnd.idBox()));
        sendHeader(link, result, idCommand(*id));
        acked = link.ackWait();
    } else {
        link.assumeAcknowledged();
        acked = true;
    }
    if (link.stopRequested())
        return finish(RunOutcome::Stopped, 0);
    if (!acked) {
        finish(failureOutcome(link, false), 0);
        frontEnd.failed();
        return result;
    }

    frontEnd.keysStarting();
    int stoppedAt = 0;
    for (int r = 1; r <= keyfile::kKeys; ++r) {
        frontEnd.showProgress(r);
        link.send(keyCommand(r, frontEnd.keyCode(r)));
        if (!link.ackWait()) {
            stoppedAt = r;
            break;
        }
    }
    frontEnd.keysEnded();
    if (stoppedAt != 0) {
        if (link.stopRequested())
            return finish(RunOutcome::Stopped, stoppedAt);
        finish(failureOutcome(link, true), stoppedAt);
        frontEnd.failed();
        return result;
    }
    if (link.stopRequested())
        return finish(RunOutcome::Stopped, keyfile::kKeys);

    finish(RunOutcome::Success, keyfile::kKeys);
    frontEnd.succeeded();
    // Every key is in the module even when the port goes right after the last acknowledgement;
    // only "Quit" is then missing, which the front end says.
    if (!link.portLost())
        link.send(QByteArrayLiteral("Quit"));
    result.quitSent = !link.portLost() && !link.writeTimedOut();
    return result;
}

}  // namespace comlink
