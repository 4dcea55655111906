// The registration's link on D_Com's routines, and its line in the registration log.

#include "D_ComRegister.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

#include "CodePage.h"
#include "D_Com.h"
#include "KeyFile.h"
#include "RegistrationLog.h"

TComRegistrationLink::TComRegistrationLink(std::function<bool()> stop) : m_stop(std::move(stop))
{
    if (PortHandle)
        m_device = QFile::decodeName(QByteArray::fromStdString(PortHandle->devicePath()));
}

TComRegistrationLink::~TComRegistrationLink()
{
    TellHeldPortClosed();
}

void TComRegistrationLink::RecordTaken(bool stopped)
{
    TellHeldPortClosed(!stopped);
}

void WaitForQuitReply(const std::function<bool()>& inRegistrationMode, const std::function<bool()>& stop)
{
    WaitForFlag([&] { return !inRegistrationMode() || stop() || !RS232C.PortOpen; }, 1000);
}

void TComRegistrationLink::send(const QByteArray& payload)
{
    if (SendFrame(payload) == FrameSent::TimedOut)
        m_writeTimedOut = true;
}

bool TComRegistrationLink::ackWait()
{
    AckReceived = false;
    if (m_writeTimedOut)
        return false;  // the command did not get out: nothing to wait for
    // A port that went is closed by the removal check, which the wait runs: that ends it too.
    WaitForFlag([this] { return AckReceived || m_stop() || !RS232C.PortOpen; }, 1000);
    return AckReceived && !m_stop();
}

void TComRegistrationLink::assumeAcknowledged()
{
    AckReceived = true;
}

void TComRegistrationLink::pauseWithoutEvents(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TComRegistrationLink::stopRequested()
{
    return m_stop();
}

bool TComRegistrationLink::portLost()
{
    return !RS232C.PortOpen || RS232C.CommError;
}

TableFile ReadTableFile(const QString& path)
{
    TableFile file;
    if (path.isEmpty())
        return file;
    file.bytes = keyfile::readFile(path, &file.refused);
    if (file.bytes)
        file.hash = reglog::shortHash(*file.bytes);
    return file;
}

bool LogRegistration(const comlink::RunResult& result, const QString& device, const QString& tablePath,
                     const QString& tableHash, QString* error)
{
    reglog::Entry entry;
    entry.time = QDateTime::currentDateTime().addMSecs(-qint64(result.durationMs));
    entry.port = PortNameText();
    entry.device = device;
    entry.header = result.header;
    if (!tablePath.isEmpty())
        entry.tablePath = QFileInfo(tablePath).absoluteFilePath();
    entry.tableHash = tableHash;
    entry.outcome = comlink::outcomeText(result);
    entry.durationMs = result.durationMs;
    return reglog::append(reglog::logFilePath(), reglog::formatLine(entry), error);
}
