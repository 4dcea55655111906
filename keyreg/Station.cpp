// The station: a process per port, started and watched here, their lines counted and printed
// whole, one summary, one Ctrl+C for all of them.

#include "Station.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CloseOnSignals.h"
#include "CodePage.h"
#include "PortWatch.h"
#include "SerialPort.h"
#include "StationPorts.h"
#include "StationReport.h"

namespace {

constexpr int kRestartMs = 1000;       // a port's process that crashed is started again after this
constexpr int kRestartMaxShift = 5;    // doubled while it keeps crashing before serving: 32 s at most
constexpr int kKillBoundMs = 5000;     // after the second signal, what is still running is killed
constexpr qsizetype kLineMax = 65536;  // a longer line without its end is passed on in pieces
constexpr int kHeldMax = 100;          // lines kept from a process that is not serving yet

// Words for how a process ended, after "its process ".
QString endedText(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("was killed by signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
    return QStringLiteral("ended with status %1").arg(WEXITSTATUS(status));
}

}  // namespace

// One port's process: this program run again for one port, its standard output and error read
// through pipes line by line, its end seen when both pipes have closed.
class TPortProcess : public QObject {
public:
    using LineFn = std::function<void(const QByteArray&)>;
    TPortProcess(LineFn out, LineFn err, std::function<void(int status)> ended) : m_ended(std::move(ended))
    {
        m_streams[0].line = std::move(out);
        m_streams[1].line = std::move(err);
    }
    ~TPortProcess() override
    {
        for (Stream& s : m_streams)
            closeStream(s);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // False with *error when no process could be made.
    bool start(const QByteArray& program, const QList<QByteArray>& args, QString* error)
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return fail(error);
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return fail(error);
        }
        std::vector<QByteArray> storage{QByteArrayLiteral("keyreg")};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (QByteArray& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here to the exec.
            ::setpgid(0, 0);  // Ctrl+C in the terminal reaches the station alone, which passes it on
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a station that is killed leaves no port behind
            if (::getppid() != parent)
                ::_exit(127);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0)
                ::dup2(null, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execv(program.constData(), argv.data());
            ::_exit(127);
        }
        const int forkErrno = errno;
        ::close(out[1]);
        ::close(err[1]);
        if (m_pid < 0) {
            ::close(out[0]);
            ::close(err[0]);
            errno = forkErrno;
            return fail(error);
        }
        open(m_streams[0], out[0]);
        open(m_streams[1], err[0]);
        return true;
    }

    pid_t pid() const { return m_pid; }
    void signal(int signo)
    {
        if (m_pid > 0)
            ::kill(m_pid, signo);
    }

private:
    struct Stream {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QByteArray pending;
        LineFn line;
    };

    static bool fail(QString* error)
    {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    void open(Stream& s, int fd)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        s.fd = fd;
        s.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(s.notifier, &QSocketNotifier::activated, this, [this, &s] { read(s); });
    }

    void read(Stream& s)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            if (n <= 0) {
                // The process has ended (or closed its side): its last line may lack its end.
                if (!s.pending.isEmpty())
                    s.line(std::exchange(s.pending, QByteArray()));
                closeStream(s);
                if (m_streams[0].fd < 0 && m_streams[1].fd < 0)
                    reap();
                return;
            }
            s.pending.append(buffer, n);
            qsizetype end;
            while ((end = s.pending.indexOf('\n')) >= 0) {
                const QByteArray line = s.pending.left(end);
                s.pending.remove(0, end + 1);
                s.line(line);
            }
            if (s.pending.size() > kLineMax)
                s.line(std::exchange(s.pending, QByteArray()));
        }
    }

    void closeStream(Stream& s)
    {
        delete s.notifier;
        s.notifier = nullptr;
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = -1;
    }

    // Both pipes are closed: the process is ending. It is looked at again every 10 ms until it
    // has, and killed if that takes more than 2 s.
    void reap()
    {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == 0) {
            if (++m_reapTries == 200)
                ::kill(m_pid, SIGKILL);
            QTimer::singleShot(10, this, [this] { reap(); });
            return;
        }
        m_pid = -1;
        if (r < 0)
            status = W_EXITCODE(127, 0);
        m_ended(status);  // may delete this object later, never now
    }

    Stream m_streams[2];
    pid_t m_pid = -1;
    int m_reapTries = 0;
    std::function<void(int)> m_ended;
};

struct TStation::Port {
    QString name;
    bool explicitName = false;  // given on the command line, not found by a pattern
    bool present = true;        // found by a pattern: its entry is there
    bool ready = false;         // its process serves the port
    bool inRun = false;         // its process has a module in hand
    bool ended = false;         // its process ended on its own: not started again
    bool exitFailed = false;    // one of its processes ended with a status other than 0
    bool killedAtBound = false;
    bool retiring = false;  // asked to end because its entry went
    int registered = 0;
    int failed = 0;
    int quickCrashes = 0;  // crashes in a row before serving
    QList<QByteArray> held;
    std::unique_ptr<TPortProcess> process;
    QTimer* restart = nullptr;
};

int StationMain(int argc, char** argv, const TStation::Options& options)
{
    // Piped into "head -1", the output may close long before the work is done.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("keyreg"));
    TStation station(options, STDOUT_FILENO, STDERR_FILENO);
    const platform::CloseOnSignals stopOnSignals([&station] { station.requestStop(); },
                                                 platform::CloseOnSignals::Repeat::EverySignal);
    return station.exec();
}

TStation::TStation(Options options, int out, int err) : m_options(std::move(options)), m_out(out), m_err(err)
{
}

TStation::~TStation()
{
    for (station::PortPatternWatch* watch : m_patterns)
        delete watch;
}

void TStation::writeLine(int fd, const QByteArray& line)
{
    // One write per line, so no line of one port is ever cut by another's.
    const QByteArray data = line + '\n';
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a closed output stops nothing
        done += n;
    }
}

int TStation::exec()
{
    // Waiting for a name that can never lead to a device would wait for ever.
    for (const QString& name : m_options.ports) {
        if (station::isPortPattern(name))
            continue;
        const std::string windowsName = platform::toCp932(name).toStdString();
        if (platform::portPathChain(windowsName).empty()) {
            platform::SerialError why;
            platform::SerialPort::check(windowsName, &why);
            writeLine(m_err, QStringLiteral("keyreg: %1: %2")
                                 .arg(name, QString::fromStdString(platform::describePortError(why)))
                                 .toUtf8());
            return 2;
        }
    }
    for (const QString& name : m_options.ports)
        if (!station::isPortPattern(name))
            serve(name, false);
    for (const QString& name : m_options.ports) {
        if (!station::isPortPattern(name))
            continue;
        auto* watch = new station::PortPatternWatch(
            station::PortPattern(name), [this](const QString& found) { serve(found, true); },
            [this](const QString& gone) { patternLost(gone); });
        m_patterns.push_back(watch);
        watch->start();
        if (station::PortPattern(name).present().isEmpty())
            writeLine(m_err, QStringLiteral("keyreg: waiting for a port that matches %1").arg(name).toUtf8());
    }
    if (m_patterns.empty())
        endIfDone();
    return QCoreApplication::exec();
}

TStation::Port& TStation::portNamed(const QString& name)
{
    for (const auto& port : m_ports)
        if (port->name == name)
            return *port;
    m_ports.push_back(std::make_unique<Port>());
    m_ports.back()->name = name;
    return *m_ports.back();
}

void TStation::serve(const QString& name, bool fromPattern)
{
    Port& port = portNamed(name);
    if (fromPattern) {
        port.present = true;
        if (!port.explicitName)
            port.ended = false;  // an entry made anew: try it again
    } else {
        port.explicitName = true;
    }
    if (m_signals == 0 && !port.process && !port.restart && !port.ended)
        startProcess(port);
}

void TStation::patternLost(const QString& name)
{
    Port& port = portNamed(name);
    if (port.explicitName)
        return;
    port.present = false;
    delete port.restart;
    port.restart = nullptr;
    // Its module has gone with the entry: the process ends after what it has in hand.
    if (port.process && m_signals == 0 && !port.retiring) {
        port.retiring = true;
        port.process->signal(SIGTERM);
    }
    endIfDone();
}

void TStation::startProcess(Port& port)
{
    QList<QByteArray> args{QByteArrayLiteral("--register"), QFile::encodeName(m_options.table),
                           QByteArrayLiteral("--port"), port.name.toUtf8()};
    if (m_options.each)
        args << QByteArrayLiteral("--each");
    args << QByteArray("--") + station::kChildOption;
    port.ready = false;
    port.inRun = false;
    port.held.clear();
    Port* p = &port;
    port.process = std::make_unique<TPortProcess>([this, p](const QByteArray& line) { outputLine(*p, line); },
                                                  [this, p](const QByteArray& line) { errorLine(*p, line); },
                                                  [this, p](int status) { processEnded(*p, status); });
    QString error;
    if (!port.process->start(QFile::encodeName(m_options.program), args, &error)) {
        writeLine(m_err,
                  QStringLiteral("keyreg: %1: no process for the port: %2").arg(port.name, error).toUtf8());
        port.process.reset();
        processEnded(port, W_EXITCODE(127, 0));
    }
}

void TStation::outputLine(Port& port, const QByteArray& line)
{
    const char tag = line.isEmpty() ? '\0' : line[0];
    if (tag == station::kReady) {
        port.ready = true;
        port.quickCrashes = 0;
        for (const QByteArray& held : std::exchange(port.held, {}))
            errorLine(port, held);
    } else if (tag == station::kRunStarted) {
        port.inRun = true;
    } else if (tag == station::kSucceeded || tag == station::kFailed) {
        port.inRun = false;
        ++(tag == station::kSucceeded ? port.registered : port.failed);
        writeLine(m_out, line.mid(1));
    } else if (!line.isEmpty()) {
        writeLine(m_out, line);
    }
}

void TStation::errorLine(Port& port, const QByteArray& line)
{
    if (!port.ready) {
        // Held until the process serves: one that refuses the table says so once for all.
        if (port.held.size() < kHeldMax)
            port.held << line;
        return;
    }
    const QByteArray name = port.name.toUtf8();
    if (line.contains(name)) {
        writeLine(m_err, line);
        return;
    }
    const QByteArray own = QByteArrayLiteral("keyreg: ");
    writeLine(m_err, own + name + ": " + (line.startsWith(own) ? line.mid(own.size()) : line));
}

void TStation::processEnded(Port& port, int status)
{
    if (port.process) {
        // Its own call has not returned yet: it goes once back in the event loop.
        m_retired.push_back(std::move(port.process));
        QTimer::singleShot(0, this, [this] { m_retired.clear(); });
    }
    const bool signalled = WIFSIGNALED(status);
    const int code = signalled ? 0 : WEXITSTATUS(status);
    const bool stopping = m_signals > 0;
    if (!port.ready && !signalled && (code == 1 || code == 2)) {
        // Refused before serving: the table (every port says the same: once is enough), or
        // this port's name.
        port.ready = true;
        const QList<QByteArray> held = std::exchange(port.held, {});
        if (code == 2 || !m_refusal)
            for (const QByteArray& line : held)
                errorLine(port, line);
        port.ended = true;
        port.retiring = false;
        if (port.explicitName || code == 1)
            refuse(code);
        endIfDone();
        return;
    }
    if (port.inRun) {
        ++port.failed;
        writeLine(m_out, QStringLiteral("%1: failed, its process %2 during the registration")
                             .arg(port.name, endedText(status))
                             .toUtf8());
    }
    const bool crashed = signalled || (code != 0 && code != 1);
    if (crashed && !port.killedAtBound) {
        m_crashed = true;
        const bool again = !stopping && (port.explicitName || port.present);
        const int delayMs = kRestartMs << std::min(port.ready ? 0 : port.quickCrashes, kRestartMaxShift);
        writeLine(m_err, QStringLiteral("keyreg: %1: its process %2%3")
                             .arg(port.name, endedText(status),
                                  again ? QStringLiteral("; starting it again in %1 s").arg(delayMs / 1000)
                                        : QString())
                             .toUtf8());
        if (!port.ready)
            ++port.quickCrashes;
        if (again) {
            port.restart = new QTimer(this);
            port.restart->setSingleShot(true);
            Port* p = &port;
            connect(port.restart, &QTimer::timeout, this, [this, p] {
                p->restart->deleteLater();
                p->restart = nullptr;
                if (m_signals == 0 && (p->explicitName || p->present))
                    startProcess(*p);
                endIfDone();
            });
            port.restart->start(delayMs);
        }
    } else if (!crashed) {
        port.exitFailed = port.exitFailed || code != 0;
        if (!stopping && !port.retiring)
            port.ended = true;  // done with its module, or stopped by what every module would meet
    }
    const bool backAlready = port.retiring && port.present && !stopping;
    port.retiring = false;
    port.ready = false;
    port.inRun = false;
    if (backAlready && !port.restart)
        startProcess(port);  // its entry came back while it was ending
    endIfDone();
}

void TStation::refuse(int code)
{
    if (!m_refusal)
        m_refusal = code;
    if (m_signals == 0)
        requestStop();
}

void TStation::requestStop()
{
    ++m_signals;
    if (m_signals == 1) {
        for (station::PortPatternWatch* watch : m_patterns)
            watch->stop();
        for (const auto& port : m_ports) {
            delete port->restart;
            port->restart = nullptr;
        }
    } else if (!m_killBound) {
        m_killBound = new QTimer(this);
        m_killBound->setSingleShot(true);
        connect(m_killBound, &QTimer::timeout, this, [this] {
            for (const auto& port : m_ports) {
                if (port->process) {
                    port->killedAtBound = true;
                    port->process->signal(SIGKILL);
                }
            }
        });
        m_killBound->start(kKillBoundMs);
    }
    // The first ends each port after its module in hand, the second stops each at once.
    for (const auto& port : m_ports)
        if (port->process)
            port->process->signal(SIGTERM);
    endIfDone();
}

void TStation::endIfDone()
{
    if (m_finished)
        return;
    bool allEnded = true;
    for (const auto& port : m_ports) {
        if (port->process || port->restart)
            return;
        allEnded = allEnded && (port->ended || !port->present);
    }
    // Patterns serve what appears later, until a signal.
    if (m_signals > 0 || (m_patterns.empty() && allEnded))
        QTimer::singleShot(0, this, [this] { finish(); });
}

void TStation::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    int registered = 0;
    int failed = 0;
    bool exitFailed = false;
    bool everyPortRegistered = true;
    for (const auto& port : m_ports) {
        registered += port->registered;
        failed += port->failed;
        exitFailed = exitFailed || port->exitFailed;
        everyPortRegistered = everyPortRegistered && port->registered > 0;
    }
    if (m_options.each && (!m_refusal || registered + failed > 0)) {
        for (const auto& port : m_ports)
            writeLine(m_out, QStringLiteral("%1: registered %2, failed %3")
                                 .arg(port->name)
                                 .arg(port->registered)
                                 .arg(port->failed)
                                 .toUtf8());
        writeLine(m_out, QStringLiteral("registered %1, failed %2").arg(registered).arg(failed).toUtf8());
    }
    int code = 1;
    if (m_refusal)
        code = m_refusal;
    else if (failed == 0 && !exitFailed && !m_crashed && (m_options.each || everyPortRegistered))
        code = 0;
    QCoreApplication::exit(code);
}
