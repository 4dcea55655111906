// bench_latency: what a USB adapter's latency timer costs a registration, and so what asking the
// driver for low latency saves. The real keyreg registers the sample table with
// `keyreg --register` against the simulated module on a line paced both ways at 19200 baud,
// behind an adapter that holds the module's bytes for its latency timer: 16 ms (an FTDI cable
// as it comes) and 1 ms (the same cable once its driver has taken ASYNC_LOW_LATENCY). Beside
// keyreg, a bare client sends the same frames through the same adapter: write, wait for the
// 06h, next frame, the floor of any program on that cable. Runs of the two timers alternate so
// that both see the same machine load; the medians, their difference and the wire limit are
// printed. Not a test: it measures and reports, and the exit status only says whether the run
// itself worked.
//
//   bench_latency [--reps N] [--baud B]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "BareClient.h"
#include "BenchFigures.h"
#include "ModuleSim.h"

namespace {

using Clock = std::chrono::steady_clock;
using modulesim::Bytes;

using benchfig::median;

std::string joined(const std::vector<double>& v)
{
    std::string out;
    for (double x : v) {
        char one[32];
        std::snprintf(one, sizeof one, "%s%.0f", out.empty() ? "" : " ", x);
        out += one;
    }
    return out;
}

// The module on its line: paced at `baud` both ways, behind an adapter with this latency timer,
// announcing itself until the registration starts.
struct Module {
    modulesim::ModuleSim sim;
    Module(int baud, int timerMs)
    {
        sim.setModel("KX-LINK8");
        sim.setAnnounceSchedule(100, 200);
        sim.setPaceBaud(baud);
        sim.setLatencyTimerMs(timerMs);
    }
};

struct KeyregRun {
    double ms = -1;             // keyreg's own figure: first command to the outcome
    std::vector<Bytes> frames;  // what the module received up to the outcome, byte-exact
    size_t lineBytes = 0;       // those frames and their 06h
    std::string failure;
};

// One `keyreg --register` in a process of its own. Its settings file, registration log and
// port links live in `home`; a copy of the program there keeps its settings beside it.
KeyregRun keyregRun(const QString& program, const QString& home, int baud, int timerMs)
{
    KeyregRun run;
    Module module(baud, timerMs);
    const QString ports = home + QStringLiteral("/ports");
    if (!module.sim.ok() || !module.sim.linkAs(ports.toStdString(), "COM3") || !module.sim.start()) {
        run.failure = "no simulated module";
        return run;
    }
    QProcess keyreg;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("KEYREG_PORT_DIR"), ports);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(name), home + QLatin1Char('/') + QString::fromLatin1(name).toLower());
    keyreg.setProcessEnvironment(env);
    keyreg.start(program, {QStringLiteral("--register"), QStringLiteral(KEYREG_SAMPLE_TABLE),
                           QStringLiteral("--port"), QStringLiteral("COM3")});
    if (!keyreg.waitForFinished(60000)) {
        keyreg.kill();
        keyreg.waitForFinished(5000);
        run.failure = "keyreg did not finish";
        return run;
    }
    const QString out = QString::fromLocal8Bit(keyreg.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^COM3[^:\\n]*: success, (\\d+) ms$"),
                                                         QRegularExpression::MultilineOption)
                                          .match(out);
    if (keyreg.exitCode() != 0 || !m.hasMatch()) {
        run.failure = "keyreg said: " +
                      (out + QString::fromLocal8Bit(keyreg.readAllStandardError())).trimmed().toStdString();
        return run;
    }
    run.ms = m.captured(1).toDouble();
    for (const Bytes& f : module.sim.frames()) {
        if (std::string(f.begin(), f.end()).rfind("Quit", 0) == 0)
            break;
        run.frames.push_back(f);
        run.lineBytes += f.size() + 1;
    }
    return run;
}

// The same frames from the shared bare client through the same line and adapter. -1 when an
// acknowledgement did not come within a second.
double bareRun(const std::vector<Bytes>& frames, int baud, int timerMs)
{
    modulesim::ModuleSim sim;
    sim.setPaceBaud(baud);
    sim.setLatencyTimerMs(timerMs);
    if (!sim.ok() || !sim.start())
        return -1;
    return bare::runOn(sim.slavePath(), frames);
}

struct Figures {
    std::vector<double> keyreg, bare;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int reps = 5;
    int baud = 19200;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--reps"))
            reps = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--baud"))
            baud = std::max(300, args[i + 1].toInt());
    }

    QTemporaryDir dir;
    const QString home = dir.path();
    const QString program = benchfig::copyKeyregInto(dir, "bench_latency", KEYREG_EXE);
    if (program.isEmpty())
        return 1;

    constexpr int kTimers[] = {16, 1};
    std::printf("== registration through a USB adapter's latency timer: keyreg --register, line paced at "
                "%d baud both ways, %d runs each ==\n",
                baud, reps);
    Figures figures[2];
    size_t commands = 0, lineBytes = 0;
    for (int round = 0; round <= reps; ++round) {  // round 0 warms up
        for (int t = 0; t < 2; ++t) {
            const KeyregRun run = keyregRun(program, home, baud, kTimers[t]);
            if (run.ms < 0) {
                std::printf("bench_latency: FAILED at latency timer %d ms: %s\n", kTimers[t],
                            run.failure.c_str());
                return 1;
            }
            const double bare = bareRun(run.frames, baud, kTimers[t]);
            if (bare < 0) {
                std::printf("bench_latency: FAILED, the bare client missed an acknowledgement\n");
                return 1;
            }
            commands = run.frames.size();
            lineBytes = run.lineBytes;
            if (round == 0)
                continue;
            figures[t].keyreg.push_back(run.ms);
            figures[t].bare.push_back(bare);
        }
    }

    const double wire = double(lineBytes) * 10 * 1000 / baud;
    std::printf("    %zu commands, %zu bytes on the line both ways: wire limit %.0f ms\n", commands,
                lineBytes, wire);
    for (int t = 0; t < 2; ++t) {
        std::printf("    latency timer %2d ms: keyreg %6.0f ms (runs %s), bare client %6.0f ms\n", kTimers[t],
                    median(figures[t].keyreg), joined(figures[t].keyreg).c_str(), median(figures[t].bare));
    }
    const double saved = median(figures[0].keyreg) - median(figures[1].keyreg);
    const double bareSaved = median(figures[0].bare) - median(figures[1].bare);
    std::printf("    low latency saves keyreg %.0f ms a registration (%.1f ms a command, %.0f %% of it); "
                "the bare client %.0f ms\n",
                saved, commands ? saved / double(commands) : 0, 100 * saved / median(figures[0].keyreg),
                bareSaved);
    std::printf("    at 1 ms keyreg takes %.3f x the wire limit and %.3f x the bare client\n",
                median(figures[1].keyreg) / wire, median(figures[1].keyreg) / median(figures[1].bare));
    return 0;
}
