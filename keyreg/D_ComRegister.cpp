// The registration's link on D_Com's routines, and its line in the registration log.

#include "D_ComRegister.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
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
    file.bytes = keyfile::readFile(path, &file.refused, &file.why);
    if (file.bytes)
        file.hash = reglog::shortHash(*file.bytes);
    return file;
}

namespace {

// The writer's answers come to this object on the user-interface thread, one per line, in the
// order the lines were given; each goes to the front end's callback for that line. They wait in
// a queue of our own under a mutex, and the wake-up goes by slot name, so that the call event is
// made and destroyed inside Qt.
class LogAnswers : public QObject {
    Q_OBJECT
public:
    struct Answer {
        reglog::LogWriter::Record record;
        platform::Failure failure;
    };
    void post(Answer answer)
    {
        {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(answer));
        }
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    }
    std::deque<LogTold> told;  // user-interface thread only

public slots:
    void deliver()
    {
        for (;;) {
            Answer answer;
            {
                std::lock_guard lock(m_mutex);
                if (m_answers.empty())
                    return;
                answer = std::move(m_answers.front());
                m_answers.pop_front();
            }
            if (told.empty())
                continue;
            const LogTold callback = told.front();
            told.pop_front();
            if (callback)
                callback(answer.record.path, answer.record.line, answer.failure);
        }
    }

private:
    std::mutex m_mutex;
    std::deque<Answer> m_answers;
};

struct LogLink {
    LogAnswers* answers = nullptr;  // owned by the application
    std::unique_ptr<reglog::LogWriter> writer;
};
LogLink& logLink()
{
    static LogLink link;
    return link;
}

// The application goes before statics do: its receiver with it, and the writer first.
void endLogWriter()
{
    LogLink& link = logLink();
    link.writer.reset();
    link.answers = nullptr;
}

reglog::LogWriter& logWriter()
{
    LogLink& link = logLink();
    if (!link.writer) {
        if (!link.answers) {
            link.answers = new LogAnswers;
            link.answers->setParent(QCoreApplication::instance());
            qAddPostRoutine(endLogWriter);
        }
        LogAnswers* answers = link.answers;
        link.writer = std::make_unique<reglog::LogWriter>(
            [answers](const reglog::LogWriter::Record& record, const platform::Failure& failure) {
                answers->post({record, failure});
            });
    }
    return *link.writer;
}

}  // namespace

void LogRegistration(const comlink::RunResult& result, const QString& device, const QString& tablePath,
                     const QString& tableHash, LogTold told)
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
    reglog::LogWriter& writer = logWriter();
    logLink().answers->told.push_back(std::move(told));
    writer.add({reglog::logFilePath(), reglog::formatLine(entry)});
}

int FinishRegistrationLog(FILE* to, uint32_t timeoutMs, const std::function<bool()>& stop)
{
    LogLink& link = logLink();
    if (!link.writer)
        return 0;
    // Handles events while it waits: signals, repaints; the writer's answers come in as events.
    WaitForFlag([&] { return link.writer->idle() || stop(); }, timeoutMs);
    const std::vector<reglog::LogWriter::Record> left = link.writer->finish(0);
    link.answers->deliver();  // the answers of lines written meanwhile
    link.writer.reset();
    link.answers->told.clear();
    for (const reglog::LogWriter::Record& record : left) {
        std::fprintf(
            to,
            "keyreg: the registration log is locked by another program; this line was not written to %s:\n",
            QFile::encodeName(record.path).constData());
        std::fwrite(record.line.constData(), 1, size_t(record.line.size()), to);
    }
    std::fflush(to);
    return int(left.size());
}

#include "D_ComRegister.moc"
