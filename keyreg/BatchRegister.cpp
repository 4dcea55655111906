// The command line's registration: the procedure's second front end (printed lines instead of
// boxes), the waits for the port and for the module's announcement, Ctrl+C, the summary.

#include "BatchRegister.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <csignal>

#include "Announcement.h"
#include "AppErrorType.h"
#include "CloseOnSignals.h"
#include "CodePage.h"
#include "D_Com.h"
#include "D_ComRegister.h"
#include "D_ComWatch.h"
#include "KeyFile.h"
#include "PortWatch.h"
#include "Registration.h"
#include "RegistrationLog.h"
#include "StationReport.h"

struct TBatchRegister::Table {
    keyfile::KeyTable keys;
};

namespace {

// The command line as the registration's front end: no question, no boxes; the header values
// come from the key-code file and are normalised the way the window's boxes are.
class TBatchFrontEnd : public comlink::RegistrationFrontEnd {
public:
    TBatchFrontEnd(keyfile::KeyTable& table, std::function<void(const comlink::RunResult&)> finished)
        : m_table(table), m_finished(std::move(finished))
    {
    }
    bool confirm() override { return true; }
    QString mkBox() override { return m_table.mkCode; }
    void setMkBox(const QString& text) override { m_table.mkCode = text; }
    QString idBox() override { return m_table.idCode; }
    void setIdBox(const QString& text) override { m_table.idCode = text; }
    void keysStarting() override {}
    void showProgress(int) override {}
    void keysEnded() override {}
    QString keyCode(int key) override { return m_table.code[size_t(key)]; }
    void finished(const comlink::RunResult& result) override { m_finished(result); }
    void succeeded() override {}
    void failed() override {}

private:
    keyfile::KeyTable& m_table;
    std::function<void(const comlink::RunResult&)> m_finished;
};

}  // namespace

int BatchRegisterMain(int argc, char** argv, const TBatchRegister::Options& options)
{
    // Piped into "head -1", the output may close long before the work is done.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("keyreg"));
    TBatchRegister batch(options, stdout, stderr);
    const platform::CloseOnSignals stopOnSignals([&batch] { batch.requestStop(); },
                                                 platform::CloseOnSignals::Repeat::EverySignal);
    return batch.exec();
}

TBatchRegister::TBatchRegister(Options options, FILE* out, FILE* err)
    : m_options(std::move(options)), m_out(out), m_err(err), m_table(std::make_unique<Table>())
{
    ComEvents = this;
}

TBatchRegister::~TBatchRegister()
{
    SearchIdle = false;
    ClosePort();
    RecvThread.reset();
    if (ComEvents == this)
        ComEvents = nullptr;
}

void TBatchRegister::print(FILE* to, const QString& text)
{
    std::fputs(text.toUtf8().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

QString TBatchRegister::portLabel() const
{
    const QString name = PortNameText();
    if (!PortHandle)
        return name;
    // A name that is a path ("/dev/ttyACM0", a by-id link) is its own device: said once.
    const QString device = QFile::decodeName(QByteArray::fromStdString(PortHandle->devicePath()));
    return device == name ? name : name + QLatin1Char(' ') + device;
}

int TBatchRegister::prepare()
{
    LoadSettings();  // also leaves SearchIdle clear: no port message is ever shown
    if (!m_options.port.isEmpty())
        RS232C.PortName = platform::toCp932(m_options.port).toStdString();
    // Waiting for a name that can never lead to a device, or that leads to a folder or a file,
    // would wait for ever.
    platform::SerialError why;
    const bool noDevice = platform::portPathChain(RS232C.PortName).empty();
    if (!platform::SerialPort::check(RS232C.PortName, &why) &&
        (noDevice || why.reason == platform::PortRefusal::NotTty)) {
        print(m_err, QStringLiteral("keyreg: %1: %2")
                         .arg(PortNameText(), QString::fromStdString(platform::portFailure(why).words)));
        return 2;
    }

    const TableFile file = ReadTableFile(m_options.table);
    if (!file.bytes) {
        print(m_err,
              file.refused
                  ? QStringLiteral("keyreg: %1 is no key-code file: not a regular file of at most 1 MiB; "
                                   "nothing sent")
                        .arg(m_options.table)
                  : QStringLiteral("keyreg: cannot read the key-code file %1: %2")
                        .arg(m_options.table, file.why));
        return 1;
    }
    m_tablePath = QFileInfo(m_options.table).absoluteFilePath();
    m_tableHash = file.hash;  // the bytes registered, not the file later
    const keyfile::ReadResult read = keyfile::read(*file.bytes, m_table->keys);
    // Registered blind, a file without a table would clear every key of the module.
    if (read.empty) {
        print(m_err,
              QStringLiteral("keyreg: %1 is empty: no key-code table; nothing sent").arg(m_options.table));
        return 1;
    }
    if (read.noTable) {
        print(m_err, QStringLiteral("keyreg: %1 holds no key-code table (no line begins with MK:, ID:, "
                                    "CUSTOM: or KC:); nothing sent")
                         .arg(m_options.table));
        return 1;
    }
    if (read.integerError) {
        print(m_err, QStringLiteral("keyreg: %1: %2").arg(m_options.table, *read.integerError));
        return 1;
    }
    // Sent as it was read, each of these would clear or change keys the file holds otherwise.
    QString unusable;
    if (read.unsendable)
        unusable = keyfile::describe(*read.unsendable);
    else if (read.keyLineFromStop)
        unusable = keyfile::describeStop(read);
    else if (read.keyLines == 0)
        unusable = QStringLiteral("no key line (KC:)");
    if (!unusable.isEmpty()) {
        print(m_err, QStringLiteral("keyreg: %1: %2; nothing sent").arg(m_options.table, unusable));
        return 1;
    }
    return 0;
}

int TBatchRegister::exec()
{
    if (const int code = prepare())
        return code;
    if (m_options.stationChild)
        print(m_out, QString(QLatin1Char(station::kReady)));

    m_comWatch = new TComWatch(this);
    QTimer::singleShot(0, this, [this] { tryFirstOpen(); });
    return QCoreApplication::exec();
}

void TBatchRegister::tryFirstOpen()
{
    if (m_comWatch->OpenFirst())
        portOpened();
}

void TBatchRegister::PortWaiting(const QString& portName, const QString& reason)
{
    print(m_err, QStringLiteral("keyreg: waiting for %1 (%2)").arg(portName, reason));
}

void TBatchRegister::portOpened()
{
    // As at the window's first activation: the module has to announce itself first.
    m_ready = false;
    m_announced = false;
    m_openLabel = portLabel();  // the removal may be told after the port is closed
    print(m_err, QStringLiteral("keyreg: %1 open, waiting for the module").arg(m_openLabel));
}

void TBatchRegister::SetStatusText(int panel, const QString& text)
{
    // Panel 0 is the window's port state, which the lines here say as they go.
    if (panel == 1)
        print(m_err, QStringLiteral("keyreg: ") + text);
}

void TBatchRegister::ReplyLine(const QByteArray& line)
{
    // The window's reply check, with m_ready for the button.
    const comlink::ModeChange change = comlink::checkReplyLine(line, m_ready);
    if (change.announcements > 0)
        m_ready = true;
    if (change.ended)
        m_ready = false;
    if (comlink::modelNamesIn(line) == 0 || m_running || m_stopAfterModule)
        return;
    m_announced = true;
    if (!m_runQueued) {
        // Not from inside the read that brought the line: the run reads its replies itself.
        m_runQueued = true;
        QTimer::singleShot(0, this, [this] { runOne(); });
    }
}

void TBatchRegister::PortClosed(const QString&)
{
    print(m_err, QStringLiteral("keyreg: %1 was closed").arg(m_openLabel));
    m_ready = false;
}

void TBatchRegister::runOne()
{
    m_runQueued = false;
    if (m_running || m_finishing || !m_announced || m_stopAfterModule)
        return;
    m_running = true;
    m_announced = false;
    TComRegistrationLink link([this] { return m_stopNow; });
    const QString label = portLabel();
    bool succeeded = false;
    TBatchFrontEnd frontEnd(m_table->keys, [&](const comlink::RunResult& result) {
        succeeded = result.outcome == comlink::RunOutcome::Success;
        const QString line =
            QStringLiteral("%1: %2, %3 ms").arg(label, comlink::outcomeText(result)).arg(result.durationMs);
        if (m_options.stationChild)
            print(m_out, QLatin1Char(succeeded ? station::kSucceeded : station::kFailed) + line);
        else
            print(m_out, line);
        LogRegistration(result, link.device(), m_tablePath, m_tableHash,
                        [this](const QString&, const QByteArray& line, const platform::Failure& failure) {
                            if (!failure.failed())
                                return;
                            m_logFailed = true;
                            print(m_err,
                                  QStringLiteral("keyreg: the registration log was not written: %1; the "
                                                 "line was:")
                                      .arg(QString::fromStdString(failure.words)));
                            std::fwrite(line.constData(), 1, size_t(line.size()), m_err);
                            std::fflush(m_err);
                        });
        link.RecordTaken(result.outcome == comlink::RunOutcome::Stopped);
    });
    if (m_options.stationChild)
        print(m_out, QString(QLatin1Char(station::kRunStarted)));
    try {
        const comlink::RunResult result =
            comlink::runRegistration({m_table->keys.headerMode, m_table->keys.idTicked}, link, frontEnd);
        if (succeeded && !result.quitSent)
            print(m_err,
                  QStringLiteral("keyreg: %1: all %2 keys acknowledged; \"Quit\" could not be sent, the "
                                 "port went")
                      .arg(label)
                      .arg(keyfile::kKeys));
        if (succeeded) {
            ++m_registered;
            // The module answers "Quit" with a line of its own; wait for it, so that the closing
            // handshake and the next announcement see the module as it is.
            if (result.quitSent)
                WaitForQuitReply([this] { return m_ready; }, [this] { return m_stopNow; });
        } else if (result.outcome != comlink::RunOutcome::Declined) {
            ++m_failed;
        }
    } catch (const platform::AppError& e) {
        print(m_err, QStringLiteral("keyreg: %1").arg(e.text()));
        if (m_options.stationChild)  // the station counts the module by its line
            print(m_out, QLatin1Char(station::kFailed) + QStringLiteral("%1: %2").arg(label, e.text()));
        ++m_failed;
        m_stopAfterModule = true;  // the same table would fail the same way on every module
    }
    m_running = false;
    m_announced = false;  // only an announcement after this run means another module
    if (!m_options.each || m_stopAfterModule || m_stopNow)
        QTimer::singleShot(0, this, [this] { finish(); });
}

void TBatchRegister::requestStop()
{
    if (m_stopAfterModule)
        m_stopNow = true;
    m_stopAfterModule = true;
    if (!m_running)
        QTimer::singleShot(0, this, [this] { finish(); });
}

void TBatchRegister::finish()
{
    if (m_finishing)
        return;
    m_finishing = true;
    m_comWatch->End();
    SendClosingHandshake(m_ready);
    ClosePort();
    // Lines still behind another program's lock are printed whole; a second Ctrl+C ends the wait.
    if (FinishRegistrationLog(m_err, kLogFinishMs, [this] { return m_stopNow; }) > 0)
        m_logFailed = true;
    if (m_options.each && !m_options.stationChild)
        print(m_out, QStringLiteral("registered %1, failed %2").arg(m_registered).arg(m_failed));
    m_exitCode = (m_failed == 0 && !m_logFailed && (m_options.each || m_registered > 0)) ? 0 : 1;
    QCoreApplication::exit(m_exitCode);
}
