// bench_station: what serving many ports at once costs. The real keyreg registers the sample
// table into 1, 4 and 8 simulated modules on lines paced at 19200 baud; the modules announce at
// the same moment, and the figure is the time from that moment until the last of them has its
// "Quit". One module is served by the one-port path (--port COM10 --each), several by the
// station (--port given once per module). Rounds of the three sizes alternate, so all see the
// same machine load; medians are printed with the ratio to one module alone (goal: 1.2 at most).
// Then 16 ports waiting, once with no module behind the links and once with modules that do not
// announce (ports open): CPU time and wake-ups (voluntary and involuntary context switches of
// every thread of the station and its port processes) over a few seconds (goal: none), and the
// memory of each (PSS from smaps_rollup). Not a test: the exit status only says whether the
// run itself worked.
//
//   bench_station [--reps N] [--idle-seconds S]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "ModuleSim.h"

namespace {

using Clock = std::chrono::steady_clock;

using benchfig::median;

// A module behind COMn in the port-link folder that announces only when told, and notes when
// its "Quit" came.
struct Module {
    modulesim::ModuleSim sim;
    std::atomic<int64_t> quitAtNs{0};
    Module(const QString& ports, int number, int baud)
    {
        sim.setModel("KX-LINK8");
        sim.setPaceBaud(baud);
        sim.setObserver([this](int, const modulesim::Frame&, modulesim::Answer answer) {
            if (answer == modulesim::Answer::AckQuit)
                quitAtNs =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                        .count();
        });
        sim.linkAs(ports.toStdString(), "COM" + std::to_string(number));
    }
};

struct Keyreg {
    QProcess process;
    QByteArray err;
    Keyreg(const QString& program, const QString& home, const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("KEYREG_PORT_DIR"), home + QStringLiteral("/ports"));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name),
                       home + QLatin1Char('/') + QString::fromLatin1(name).toLower());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(program, args);
    }
    ~Keyreg()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Reads standard error until text has come count times; false after 30 s.
    bool waitForErr(const QByteArray& text, int count)
    {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (err.count(text) < count) {
            if (Clock::now() > until || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        return true;
    }
    void interrupt()
    {
        ::kill(pid_t(process.processId()), SIGINT);
        process.waitForFinished(30000);
    }
};

QStringList portArgs(int first, int count)
{
    QStringList args;
    for (int i = 0; i < count; ++i)
        args << QStringLiteral("--port") << QStringLiteral("COM%1").arg(first + i);
    return args;
}

// Milliseconds from the moment count modules announce together until the last one's "Quit";
// -1 when the run did not work.
double registerTogether(const QString& program, const QString& home, int count, int baud)
{
    const QString ports = home + QStringLiteral("/ports");
    std::vector<std::unique_ptr<Module>> modules;
    for (int i = 0; i < count; ++i) {
        modules.push_back(std::make_unique<Module>(ports, 10 + i, baud));
        if (!modules.back()->sim.start())
            return -1;
    }
    Keyreg keyreg(program, home,
                  QStringList{QStringLiteral("--register"), QStringLiteral(KEYREG_SAMPLE_TABLE),
                              QStringLiteral("--each")} +
                      portArgs(10, count));
    if (!keyreg.waitForErr("open, waiting for the module", count))
        return -1;
    const int64_t t0 =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    for (auto& m : modules)
        m->sim.announce();
    int64_t last = 0;
    for (auto& m : modules) {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (m->quitAtNs == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (m->quitAtNs == 0)
            return -1;
        last = std::max<int64_t>(last, m->quitAtNs);
    }
    keyreg.interrupt();
    return double(last - t0) / 1e6;
}

// Every process of the station: itself and its children.
std::vector<qint64> stationProcesses(qint64 station)
{
    std::vector<qint64> pids{station};
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == station)
            pids.push_back(pid);
    }
    return pids;
}

struct Usage {
    double cpuNs = 0;
    double switches = 0;
};

// CPU time and context switches of every thread of the processes, so far.
Usage usageOf(const std::vector<qint64>& pids)
{
    Usage u;
    for (qint64 pid : pids) {
        for (const QString& task :
             QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile sched(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(task));
            if (sched.open(QIODevice::ReadOnly))
                u.cpuNs += sched.readAll().split(' ').value(0).toDouble();
            QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.contains("ctxt_switches:"))
                    u.switches += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
    }
    return u;
}

double pssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble();
    return -1;
}

// 16 ports waiting: with modules that do not announce (ports open) or with none (links dangling).
bool idle(const QString& program, const QString& home, bool modulesThere, int seconds)
{
    constexpr int kPorts = 16;
    const QString ports = home + QStringLiteral("/ports");
    std::vector<std::unique_ptr<Module>> modules;
    for (int i = 0; i < kPorts; ++i) {
        if (modulesThere) {
            modules.push_back(std::make_unique<Module>(ports, 30 + i, 0));
            modules.back()->sim.start();
        } else {
            QFile::link(home + QStringLiteral("/no-module"), ports + QStringLiteral("/COM%1").arg(30 + i));
        }
    }
    Keyreg keyreg(program, home,
                  QStringList{QStringLiteral("--register"), QStringLiteral(KEYREG_SAMPLE_TABLE),
                              QStringLiteral("--each"), QStringLiteral("--port"), QStringLiteral("COM*")});
    if (!keyreg.waitForErr(modulesThere ? "open, waiting for the module" : "keyreg: waiting for COM",
                           kPorts)) {
        std::printf("bench_station: FAILED, the 16 ports were not all served: %s\n", keyreg.err.constData());
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up settles
    const std::vector<qint64> pids = stationProcesses(keyreg.process.processId());
    const Usage before = usageOf(pids);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage after = usageOf(pids);
    double childPss = 0;
    for (size_t i = 1; i < pids.size(); ++i)
        childPss += pssKiB(pids[i]);
    const double perPort = pids.size() > 1 ? childPss / double(pids.size() - 1) : -1;
    std::printf("station, 16 ports waiting %s: %zu port processes; %.4f %% of a core, %.2f wake-ups a "
                "second in all (goal 0); PSS %.0f KiB per port, %.0f KiB the station, %.1f MiB in all\n",
                modulesThere ? "with the port open, no announcement" : "with no module (link dangling)",
                pids.size() - 1, 100 * (after.cpuNs - before.cpuNs) / 1e9 / seconds,
                (after.switches - before.switches) / seconds, perPort, pssKiB(pids[0]),
                (childPss + pssKiB(pids[0])) / 1024);
    keyreg.interrupt();
    for (int i = 0; i < kPorts; ++i)
        QFile::remove(ports + QStringLiteral("/COM%1").arg(30 + i));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int reps = 3;
    int idleSeconds = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--reps"))
            reps = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--idle-seconds"))
            idleSeconds = std::max(1, args[i + 1].toInt());
    }
    QTemporaryDir dir;
    const QString home = dir.path();
    const QString program = benchfig::copyKeyregInto(dir, "bench_station", KEYREG_EXE);
    if (program.isEmpty())
        return 1;

    constexpr int kBaud = 19200;
    constexpr int kSizes[] = {1, 4, 8};
    std::vector<double> times[3];
    for (int rep = 0; rep < reps; ++rep) {
        for (int s = 0; s < 3; ++s) {
            const double ms = registerTogether(program, home, kSizes[s], kBaud);
            if (ms < 0) {
                std::printf("bench_station: FAILED, %d modules at once did not all register\n", kSizes[s]);
                return 1;
            }
            times[s].push_back(ms);
        }
    }
    const double alone = median(times[0]);
    for (int s = 0; s < 3; ++s) {
        char all[128] = "";
        for (double t : times[s])
            std::snprintf(all + std::strlen(all), sizeof all - std::strlen(all), "%s%.0f", *all ? " " : "",
                          t);
        char ratio[64] = "";
        if (s > 0)
            std::snprintf(ratio, sizeof ratio, " = %.2f x alone (goal 1.2)", median(times[s]) / alone);
        std::printf("station, %d module%s announcing together at %d baud: all registered in %.0f ms "
                    "(median of %d: %s)%s\n",
                    kSizes[s], kSizes[s] == 1 ? " alone (one-port path)" : "s", kBaud, median(times[s]), reps,
                    all, ratio);
    }
    bool ok = idle(program, home, false, idleSeconds);
    ok = idle(program, home, true, idleSeconds) && ok;
    return ok ? 0 : 1;
}
