// bench_link: figures for the serial link against pseudo-terminals, printed beside their targets.
// Four sections, all in one process: command/ACK round trips through SendFrame, the receive
// thread and WaitAck beside a bare write/poll loop; the CPU the link takes while idle with the
// port open; a 1 MB burst into the monitor (throughput and resident memory); and the delay from
// the last byte of an undelimited reply to its line in the monitor. Not a test: it measures and
// reports, and the exit status only says whether the run itself worked.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AppError.h"
#include "CodePage.h"
#include "D_Com.h"
#include "D_Main.h"
#include "ModuleSim.h"
#include "Pty.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> g_misses;

const char* verdict(bool met, const std::string& what)
{
    if (!met)
        g_misses.push_back(what);
    return met ? "met" : "MISSED";
}

// Lets the user-interface thread sleep in its event loop for ms.
void idleEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// --- process and thread accounting -------------------------------------------------------------

long maxRssKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long currentRssKb()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

double processCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::set<int> threadIds()
{
    std::set<int> ids;
    const QStringList entries = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries)
        ids.insert(e.toInt());
    return ids;
}

struct ThreadSample {
    double cpuNs = 0;      // time on a CPU, from schedstat
    long wakeups = 0;      // voluntary context switches: how often it went to sleep
};

ThreadSample sampleThread(int tid)
{
    ThreadSample s;
    const std::string base = "/proc/self/task/" + std::to_string(tid);
    if (FILE* f = std::fopen((base + "/schedstat").c_str(), "r")) {
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1)
            s.cpuNs = double(ns);
        std::fclose(f);
    }
    if (FILE* f = std::fopen((base + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0)
                s.wakeups = std::atol(line + 24);
        }
        std::fclose(f);
    }
    return s;
}

std::string threadName(int tid)
{
    std::string name;
    if (FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/comm").c_str(), "r")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f))
            name = buf;
        std::fclose(f);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    return name;
}

// --- a module reduced to its answer, and the bare client -----------------------------------------

// Answers 06h for every LF that arrives on the master, from a thread that waits in poll(): the
// least a module can do, as a yardstick for the full simulator.
class MiniModule {
public:
    MiniModule()
    {
        m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~MiniModule()
    {
        m_stop = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
        ::close(m_wakeFd);
    }
    modulesim::Pty& pty() { return m_pty; }

private:
    void run()
    {
        const int fd = m_pty.masterFd();
        uint8_t buf[4096];
        while (!m_stop) {
            pollfd p[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0)
                continue;
            if (!(p[0].revents & POLLIN))
                continue;
            const ssize_t got = ::read(fd, buf, sizeof buf);
            for (ssize_t i = 0; i < got; ++i) {
                if (buf[i] == '\n') {
                    const uint8_t ack = 0x06;
                    [[maybe_unused]] ssize_t w = ::write(fd, &ack, 1);
                }
            }
        }
    }

    modulesim::Pty m_pty;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The bare client: the slave opened raw, write the frame, poll and read until 06h.
class BareClient {
public:
    explicit BareClient(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        termios t{};
        tcgetattr(m_fd, &t);
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(m_fd, TCSANOW, &t);
        tcflush(m_fd, TCIOFLUSH);
    }
    ~BareClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // One command; false when no 06h came within a second.
    bool roundTrip(const char* frame, size_t len)
    {
        if (::write(m_fd, frame, len) != ssize_t(len))
            return false;
        uint8_t buf[256];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            const ssize_t got = ::read(m_fd, buf, sizeof buf);
            if (got < 0)
                return false;
            if (std::memchr(buf, 0x06, size_t(got)))
                return true;
        }
    }

private:
    int m_fd = -1;
};

// --- the program under test ----------------------------------------------------------------------

struct Bench {
    QTemporaryDir dir;
    std::unique_ptr<TfrmMain> window;
    int64_t lastChangeNs = 0;  // when memoRecv last changed, on `clock`
    QElapsedTimer clock;

    QString portDir() const { return dir.filePath(QStringLiteral("ports")); }

    void setUp(bool hidden)
    {
        platform::setProgramFilePathForTests(dir.filePath(QStringLiteral("keyreg")));
        qputenv("KEYREG_PORT_DIR", QFile::encodeName(portDir()));
        QDir().mkpath(portDir());
        window = std::make_unique<TfrmMain>();
        // Tag 1 skips the start-up work of the first show and activation (file loading, the
        // automatic open); the benchmark opens the port itself.
        window->Tag = 1;
        if (!hidden)
            window->show();
        clock.start();
        QObject::connect(window->memoRecv, &QPlainTextEdit::textChanged, window.get(),
                         [this] { lastChangeNs = clock.nsecsElapsed(); });
        idleEvents(50);
    }

    void tearDown()
    {
        SearchIdle = false;
        ClosePort();
        RecvThread.reset();
        window.reset();
    }

    void clearMonitor()
    {
        window->memoRecv->clear();
        lastChangeNs = 0;
    }

    QString lastLine() const
    {
        const QTextDocument* doc = window->memoRecv->document();
        return doc->isEmpty() ? QString() : doc->lastBlock().text();
    }
};

// --- section 1 -----------------------------------------------------------------------------------

constexpr int kCommands = 72;

// ms per command of one batch of 72 through the program; -1 when an acknowledgement was missed.
double keyregBatch()
{
    const auto t0 = Clock::now();
    for (int i = 1; i <= kCommands; ++i) {
        const QByteArray payload = QByteArray("KC:") + QByteArray::number(i).rightJustified(2, '0') + ",X";
        AckReceived = false;
        SendFrame(payload);
        if (!WaitAck(1000))
            return -1;
    }
    return msSince(t0, Clock::now()) / kCommands;
}

double bareBatch(BareClient& client)
{
    static const char frame[] = "KC:01,X\r\n";
    const auto t0 = Clock::now();
    for (int i = 0; i < kCommands; ++i) {
        if (!client.roundTrip(frame, sizeof frame - 1))
            return -1;
    }
    return msSince(t0, Clock::now()) / kCommands;
}

struct PairResult {
    double keyreg = -1;
    double bare = -1;
    double keyregMin = -1;
    double bareMin = -1;
    int failures = 0;
};

// Batches of the program and of the bare loop in turn, so both see the same machine load.
PairResult roundTrips(int reps, const std::string& bareSlave)
{
    BareClient bare(bareSlave);
    PairResult r;
    if (!bare.ok() || !RS232C.PortOpen || !RS232C.RecvRunning) {
        r.failures = 1;
        return r;
    }
    keyregBatch();  // warm-up
    bareBatch(bare);
    std::vector<double> k, b;
    for (int i = 0; i < reps; ++i) {
        const double kb = keyregBatch();
        const double bb = bareBatch(bare);
        if (kb < 0 || bb < 0) {
            ++r.failures;
            continue;
        }
        k.push_back(kb);
        b.push_back(bb);
    }
    if (!k.empty()) {
        r.keyreg = median(k);
        r.bare = median(b);
        r.keyregMin = *std::min_element(k.begin(), k.end());
        r.bareMin = *std::min_element(b.begin(), b.end());
    }
    return r;
}

void printRoundTrip(const char* module, const PairResult& r, bool counts)
{
    if (r.keyreg < 0) {
        std::printf("round trip (%s): FAILED, %d batch(es) without an acknowledgement\n", module, r.failures);
        if (counts)
            g_misses.push_back(std::string("round trip (") + module + ")");
        return;
    }
    const double ratio = r.keyreg / r.bare;
    std::printf("round trip (%s): keyreg %.3f ms/cmd, bare loop %.3f ms/cmd, ratio %.2f "
                "(target <= 1.5, < 0.5 ms/cmd) %s\n",
                module, r.keyreg, r.bare, ratio,
                counts ? verdict(ratio <= 1.5 && r.keyreg < 0.5, std::string("round trip (") + module + ")")
                       : "(reference)");
    std::printf("    best batch: keyreg %.3f ms/cmd, bare %.3f ms/cmd; batches lost: %d\n", r.keyregMin,
                r.bareMin, r.failures);
}

bool sectionRoundTrips(Bench& bench, modulesim::ModuleSim& sim, int reps)
{
    std::printf("\n== 1. %d command/ACK round trips, median of %d batches ==\n", kCommands, reps);
    bool ok = true;
    {
        // Both sides against the simulated module, each with its own instance.
        modulesim::ModuleSim bareSim;
        bareSim.start();
        sim.linkAs(bench.portDir().toStdString(), "COM3");
        ok = OpenPort(true) && ok;
        const PairResult r = roundTrips(reps, bareSim.slavePath());
        printRoundTrip("simulated module", r, true);
        ok = ok && r.keyreg >= 0;
        if (bench.window->isVisible()) {
            // The same with nothing to paint: what the monitor's repaint after each line costs.
            bench.window->hide();
            idleEvents(50);
            printRoundTrip("simulated module, window hidden", roundTrips(reps, bareSim.slavePath()), false);
            bench.window->show();
            idleEvents(50);
        }
        ClosePort();
    }
    {
        // Both sides against a module that does nothing but answer: the link's own share.
        MiniModule mine;
        MiniModule bareMine;
        mine.pty().linkAs(bench.portDir().toStdString(), "COM3");
        ok = OpenPort(true) && ok;
        const PairResult r = roundTrips(reps, bareMine.pty().slavePath());
        printRoundTrip("answer-only module", r, false);
        ClosePort();
        mine.pty().unlink();
    }
    bench.clearMonitor();
    return ok;
}

// --- section 2 -----------------------------------------------------------------------------------

bool sectionIdle(Bench& bench, modulesim::ModuleSim& sim, int seconds)
{
    std::printf("\n== 2. CPU over %d s idle, port open, receive thread running ==\n", seconds);
    const std::set<int> before = threadIds();
    sim.linkAs(bench.portDir().toStdString(), "COM3");
    if (!OpenPort(true) || !RS232C.RecvRunning) {
        std::printf("idle CPU: FAILED, the port did not open\n");
        g_misses.push_back("idle CPU");
        return false;
    }
    const std::set<int> after = threadIds();
    std::set<int> recvThreads;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(recvThreads, recvThreads.end()));
    idleEvents(200);  // let the open settle

    std::map<int, ThreadSample> start;
    for (int tid : threadIds())
        start[tid] = sampleThread(tid);
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    idleEvents(seconds * 1000);
    const double wall = msSince(t0, Clock::now()) / 1000.0;
    const double cpu = processCpuSeconds() - cpu0;

    const double pct = 100.0 * cpu / wall;
    std::printf("idle CPU: whole process %.3f %% of one core over %.1f s (target < 0.5 %%) %s\n", pct, wall,
                verdict(pct < 0.5, "idle CPU"));
    const int self = int(getpid());
    for (const auto& [tid, s0] : start) {
        const ThreadSample s1 = sampleThread(tid);
        std::string role = threadName(tid);
        if (tid == self)
            role = "user-interface thread";
        else if (recvThreads.count(tid))
            role = "receive thread";
        const double tpct = 100.0 * (s1.cpuNs - s0.cpuNs) / 1e9 / wall;
        const double wakes = double(s1.wakeups - s0.wakeups) / wall;
        if (tpct >= 0.0005 || wakes >= 0.05 || recvThreads.count(tid) || tid == self)
            std::printf("    %-22s %.4f %% of one core, %.1f wake-ups/s\n", role.c_str(), tpct, wakes);
    }
    ClosePort();
    return true;
}

// --- section 3 -----------------------------------------------------------------------------------

bool sectionBurst(Bench& bench, modulesim::ModuleSim& sim, int bursts)
{
    constexpr size_t kBytes = size_t(1) << 20;
    constexpr int kFull = int(kBytes / 4097);                  // 255 replies cut at 4097 bytes
    constexpr int kRest = int(kBytes - size_t(kFull) * 4097);  // 3841 bytes shown after RecvTout
    std::printf("\n== 3. 1 MB in one burst, default settings (CRLF, RecvTout %u ms) ==\n", 100u);
    sim.linkAs(bench.portDir().toStdString(), "COM3");
    RS232C.RecvTout = 100;
    if (!OpenPort(true)) {
        std::printf("burst: FAILED, the port did not open\n");
        g_misses.push_back("burst");
        return false;
    }
    idleEvents(100);
    const long maxBefore = maxRssKb();
    const long rssBefore = currentRssKb();
    bool ok = true;
    for (int n = 1; n <= bursts; ++n) {
        bench.clearMonitor();
        int64_t fullShownNs = 0;
        const QMetaObject::Connection watch =
            QObject::connect(bench.window->memoRecv, &QPlainTextEdit::textChanged, bench.window.get(), [&] {
                if (!fullShownNs && bench.window->MonitorLineCount() == kFull)
                    fullShownNs = bench.clock.nsecsElapsed();
            });
        const int64_t t0 = bench.clock.nsecsElapsed();
        sim.sendBurst(kBytes);
        const bool done = WaitForFlag(
            [&] { return bench.window->MonitorLineCount() == kFull + 1 && bench.lastLine().size() == kRest; },
            60000);
        QObject::disconnect(watch);
        const int64_t shownNs = bench.lastChangeNs;
        if (!done) {
            std::printf("burst %d: FAILED, monitor holds %d lines, last of %lld characters\n", n,
                        bench.window->MonitorLineCount(), qsizetype(bench.lastLine().size()) + 0LL);
            g_misses.push_back("burst");
            ok = false;
            break;
        }
        // Every line but the last must be a whole 4097-byte reply of the pattern.
        int badLines = 0;
        const QTextDocument* doc = bench.window->memoRecv->document();
        for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) {
            const bool last = !b.next().isValid();
            if (b.text().size() != (last ? kRest : 4097))
                ++badLines;
        }
        const double total = double(shownNs - t0) / 1e6;
        const double full = double(fullShownNs - t0) / 1e6;
        const double mbps = (double(kBytes) / (1 << 20)) / (total / 1000.0);
        const double mbpsData = (double(kFull) * 4097 / (1 << 20)) / (full / 1000.0);
        if (n == 1) {
            std::printf("burst: last reply shown after %.1f ms, %.2f MB/s (target >= 1 MB/s) %s\n", total, mbps,
                        verdict(mbps >= 1.0, "burst throughput"));
            std::printf("    %d lines of 4097 shown after %.1f ms (%.2f MB/s without the final %u ms "
                        "time-out); %d + 1 lines, %d malformed\n",
                        kFull, full, mbpsData, RS232C.RecvTout, kFull, badLines);
        } else {
            std::printf("    burst %d: last reply after %.1f ms (%.2f MB/s), %d malformed lines\n", n, total,
                        mbps, badLines);
        }
        std::printf("    peak RSS %ld KB -> %ld KB, current RSS %ld KB -> %ld KB (after burst %d)\n", maxBefore,
                    maxRssKb(), rssBefore, currentRssKb(), n);
        ok = ok && badLines == 0;
    }
    bench.clearMonitor();
    idleEvents(50);
    std::printf("    current RSS with the monitor cleared: %ld KB\n", currentRssKb());
    ClosePort();
    return ok;
}

// --- section 4 -----------------------------------------------------------------------------------

bool sectionUndelimited(Bench& bench, int repeats)
{
    constexpr uint32_t kTout = 100;
    std::printf("\n== 4. undelimited reply \"ABC\", RecvDlmt 無し, RecvTout %u ms, %d times ==\n", kTout, repeats);
    modulesim::Pty pty;
    pty.linkAs(bench.portDir().toStdString(), "COM3");
    const std::string savedDlmt = RS232C.RecvDlmt;
    RS232C.RecvDlmt = platform::toCp932(QStringLiteral("無し")).toStdString();
    RS232C.RecvTout = kTout;
    bool ok = OpenPort(true);
    std::vector<double> over;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> gap(5, 60);
    for (int i = 0; ok && i < repeats; ++i) {
        bench.clearMonitor();
        idleEvents(gap(rng));  // a different phase against the thread's own poll time-out each time
        pty.write(std::string("ABC"));
        const int64_t t0 = bench.clock.nsecsElapsed();
        if (!WaitForFlag([&] { return bench.lastLine() == QLatin1String("ABC"); }, 2000)) {
            std::printf("undelimited: FAILED, no line after 2 s (monitor: %d lines)\n",
                        bench.window->MonitorLineCount());
            ok = false;
            break;
        }
        over.push_back(double(bench.lastChangeNs - t0) / 1e6 - kTout);
    }
    ClosePort();
    pty.unlink();
    RS232C.RecvDlmt = savedDlmt;
    if (!ok || over.empty()) {
        g_misses.push_back("undelimited delay");
        return false;
    }
    const double med = median(over);
    const double mx = *std::max_element(over.begin(), over.end());
    const double mn = *std::min_element(over.begin(), over.end());
    std::printf("undelimited: delay - RecvTout median %.2f ms, max %.2f ms, min %.2f ms (target <= 15 ms) %s\n",
                med, mx, mn, verdict(mx <= 15.0, "undelimited delay"));
    bench.clearMonitor();
    return true;
}

void usage()
{
    std::printf("usage: bench_link [--short] [--hidden] [--section N]... [--reps N]\n"
                "  --short      1 s idle instead of 10 s, 3 batches of round trips, 1 burst, 10 replies\n"
                "  --hidden     never show the main window (no painting)\n"
                "  --section N  run only section N (1 round trips, 2 idle CPU, 3 burst, 4 undelimited)\n"
                "  --reps N     batches of 72 round trips (default 10)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    bool shortRun = false;
    bool hidden = false;
    int reps = -1;
    std::set<int> sections;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short") {
            shortRun = true;
        } else if (a == "--hidden") {
            hidden = true;
        } else if (a == "--section" && i + 1 < argc) {
            sections.insert(std::atoi(argv[++i]));
        } else if (a == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (sections.empty())
        sections = {1, 2, 3, 4};
    if (reps < 0)
        reps = shortRun ? 3 : 10;

    int qargc = 1;
    QApplication app(qargc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Bench bench;
    if (!bench.dir.isValid()) {
        std::fprintf(stderr, "bench_link: no temporary folder\n");
        return 1;
    }
    bench.setUp(hidden);
    modulesim::ModuleSim sim;  // the instant module: answers every command with 06h at once
    if (!sim.ok() || !sim.start()) {
        std::fprintf(stderr, "bench_link: no pseudo-terminal for the simulated module\n");
        return 1;
    }
    std::printf("bench_link: %s build, %u CPUs, QT_QPA_PLATFORM=%s, main window %s\n",
#ifdef NDEBUG
                "release",
#else
                "debug (figures are not representative)",
#endif
                std::thread::hardware_concurrency(), qgetenv("QT_QPA_PLATFORM").constData(),
                hidden ? "hidden" : "shown");

    bool ok = true;
    if (sections.count(1))
        ok = sectionRoundTrips(bench, sim, reps) && ok;
    if (sections.count(2))
        ok = sectionIdle(bench, sim, shortRun ? 1 : 10) && ok;
    if (sections.count(3))
        ok = sectionBurst(bench, sim, shortRun ? 1 : 3) && ok;
    if (sections.count(4))
        ok = sectionUndelimited(bench, shortRun ? 10 : 20) && ok;

    bench.tearDown();
    sim.stop();

    std::printf("\n");
    if (g_misses.empty()) {
        std::printf("all targets met\n");
    } else {
        std::printf("targets missed:");
        for (const std::string& m : g_misses)
            std::printf(" [%s]", m.c_str());
        std::printf("\n");
    }
    return ok ? 0 : 1;
}
