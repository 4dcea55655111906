// bench_link: figures for the serial link against pseudo-terminals, printed beside their
// references, offscreen. Sections, all in one process but the last: command/ACK round trips
// through SendFrame, the receive thread and WaitAck beside a bare write/poll loop; the CPU and
// wake-ups of the link while idle with the port open; a 1 MiB burst of 4 kB replies (when its last
// byte is read, resident memory) and the same megabyte as 80-byte lines beside a bare reader; the
// delay from the last byte of an undelimited reply to its line; 460 lines of 4 kB into the
// monitor. Two more run only when asked, as they measure offscreen what a user meets on a display
// (bench_window has those figures from a real window on X): the registration in this process
// ("登録実行", the boxes answered by the responder) beside a bare client and the wire limit, and
// the start-up of the real keyreg to its first painted frame. A closing table gives each figure
// with its reference and the ratio. Not a test: it measures and reports, and the exit status only
// says whether the run itself worked.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThreadPool>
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
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AppError.h"
#include "BareClient.h"
#include "CodePage.h"
#include "D_Com.h"
#include "D_Main.h"
#include "ModuleSim.h"
#include "ModalResponder.h"
#include "Pty.h"
#include "Sound.h"

namespace {

using modulesim::Bytes;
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

// --- the closing table: figures beside their references -------------------------------------------

// One row of the closing table: keyreg's median, the reference and the goal as a ratio.
struct TableRow {
    std::string figure;
    std::string unit;
    double keyreg = -1;
    double reference = -1;
    std::string referenceName;
    double goalRatio = 1;  // keyreg / reference must not exceed this
    std::vector<double> runs;
    bool judged = true;  // false: shown beside its reference, no verdict (not the same program's figure)
};

std::vector<TableRow> g_table;

void addRow(TableRow row)
{
    g_table.push_back(std::move(row));
}

void printTable()
{
    std::printf("\n== the figures beside their references (medians) ==\n");
    std::printf("%-52s %12s %12s %7s %7s  %s\n", "figure", "keyreg", "reference", "ratio", "goal", "");
    for (const TableRow& r : g_table) {
        if (r.keyreg < 0) {
            std::printf("%-52s %12s\n", r.figure.c_str(), "FAILED");
            g_misses.push_back(r.figure);
            continue;
        }
        const bool zeroRef = r.reference == 0;
        const double ratio = zeroRef ? 0 : r.keyreg / r.reference;
        const bool met = zeroRef ? r.keyreg <= r.goalRatio : ratio <= r.goalRatio;
        char k[32], ref[32], rat[16], goal[16];
        std::snprintf(k, sizeof k, "%.*f %s", r.keyreg < 10 ? 3 : 1, r.keyreg, r.unit.c_str());
        std::snprintf(ref, sizeof ref, "%.*f %s", r.reference < 10 ? 3 : 1, r.reference, r.unit.c_str());
        if (zeroRef) {
            std::snprintf(rat, sizeof rat, "-");
            std::snprintf(goal, sizeof goal, "<=%.2g", r.goalRatio);
        } else {
            std::snprintf(rat, sizeof rat, "%.3f", ratio);
            std::snprintf(goal, sizeof goal, "<=%.2f", r.goalRatio);
        }
        std::printf("%-52s %12s %12s %7s %7s  %s (%s)\n", r.figure.c_str(), k, ref, rat,
                    r.judged ? goal : "-", r.judged ? verdict(met, r.figure) : "not judged",
                    r.referenceName.c_str());
        if (r.runs.size() > 1) {
            std::printf("    runs:");
            for (double v : r.runs)
                std::printf(" %.3f", v);
            std::printf("\n");
        }
    }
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
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::set<int> threadIds()
{
    std::set<int> ids;
    const QStringList entries =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries)
        ids.insert(e.toInt());
    return ids;
}

struct ThreadSample {
    double cpuNs = 0;  // time on a CPU, from schedstat
    long wakeups = 0;  // voluntary context switches: how often it went to sleep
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

// The shared bare client (BareClient.h) on a line of its own, closed with it.
class BareClient {
public:
    explicit BareClient(const std::string& path) : m_fd(bare::openRaw(path)) {}
    ~BareClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;
    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // One command; false when no 06h came within a second.
    bool roundTrip(const char* frame, size_t len)
    {
        return bare::roundTrip(m_fd, reinterpret_cast<const uint8_t*>(frame), len);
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
        // The registration log of the runs goes beside them, not into the user's own; a folder
        // of one's own (KEYREG_BENCH_STATE) shows what the log's writing costs on another disk.
        const QByteArray state = qgetenv("KEYREG_BENCH_STATE");
        qputenv("XDG_STATE_HOME",
                state.isEmpty() ? QFile::encodeName(dir.filePath(QStringLiteral("state"))) : state);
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
    long wakeups = 0;
    for (const auto& [tid, s0] : start) {
        const ThreadSample s1 = sampleThread(tid);
        std::string role = threadName(tid);
        if (tid == self)
            role = "user-interface thread";
        else if (recvThreads.count(tid))
            role = "receive thread";
        const double tpct = 100.0 * (s1.cpuNs - s0.cpuNs) / 1e9 / wall;
        const long wakes = s1.wakeups - s0.wakeups;
        // The modules' threads (simulator, bare module) belong to the bench, not to keyreg.
        if (tid == self || recvThreads.count(tid))
            wakeups += wakes;
        if (tpct >= 0.0005 || wakes > 0 || recvThreads.count(tid) || tid == self)
            std::printf("    %-22s %.4f %% of one core, %.2f wake-ups/s\n", role.c_str(), tpct,
                        double(wakes) / wall);
    }
    // The one timer that ends the idle period wakes the user-interface thread once.
    const double perSecond = double(std::max(0L, wakeups - 1)) / wall;
    std::printf("    keyreg's threads: %.2f wake-ups/s, the bench's own end-of-period timer not counted\n",
                perSecond);
    TableRow row;
    row.figure = "wake-ups per second, port open, idle (pty)";
    row.unit = "/s";
    row.keyreg = perSecond;
    row.runs = {perSecond};
    row.reference = 0;
    row.goalRatio = 0;
    row.referenceName = "tio, picocom 0; goal 0 without error counters";
    addRow(row);
    ClosePort();
    return true;
}

// --- section 3 -----------------------------------------------------------------------------------

bool sectionBurst(Bench& bench, modulesim::ModuleSim& sim, int bursts)
{
    constexpr size_t kBytes = size_t(1) << 20;
    constexpr int kFull = int(kBytes / 4097);                  // 255 replies cut at 4097 bytes
    constexpr int kRest = int(kBytes - size_t(kFull) * 4097);  // 3841 bytes shown after RecvTout
    std::printf("\n== 3. 1 MiB in one burst, default settings (CRLF, RecvTout %u ms), %d bursts ==\n", 100u,
                bursts);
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
    std::vector<double> lastRead;
    for (int n = 1; n <= bursts + 1; ++n) {  // the first burst warms up
        bench.clearMonitor();
        idleEvents(20);
        const uint64_t readBefore = RecvThread->BytesRead();
        Clock::time_point readAt{}, fullAt{};
        const auto t0 = Clock::now();
        sim.sendBurst(kBytes);
        // Each condition is looked at after every batch of events; the first time it holds is
        // when it became true, give or take one batch.
        const bool done = WaitForFlag(
            [&] {
                const auto now = Clock::now();
                if (readAt == Clock::time_point{} && RecvThread->BytesRead() - readBefore >= kBytes)
                    readAt = now;
                if (fullAt == Clock::time_point{} && bench.window->MonitorLineCount() >= kFull)
                    fullAt = now;
                return bench.window->MonitorLineCount() == kFull + 1 && bench.lastLine().size() == kRest;
            },
            60000);
        const auto shownAt = Clock::now();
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
        const double read = msSince(t0, readAt);
        std::printf(
            "    burst %d: last byte read after %.1f ms (%.1f MB/s), %d lines of 4097 in the monitor after "
            "%.1f ms, last reply (after the %u ms time-out) after %.1f ms; %d malformed lines\n",
            n, read, double(kBytes) / 1e3 / read, kFull, msSince(t0, fullAt), RS232C.RecvTout,
            msSince(t0, shownAt), badLines);
        if (n > 1)
            lastRead.push_back(read / 1000);
        ok = ok && badLines == 0;
    }
    std::printf("    peak RSS %ld KB -> %ld KB, current RSS %ld KB -> %ld KB\n", maxBefore, maxRssKb(),
                rssBefore, currentRssKb());
    bench.clearMonitor();
    idleEvents(50);
    std::printf("    current RSS with the monitor cleared: %ld KB\n", currentRssKb());
    ClosePort();
    TableRow row;
    row.figure = "1 MiB burst, last byte read by the program";
    row.unit = "s";
    row.keyreg = ok ? median(lastRead) : -1;
    row.runs = lastRead;
    // No terminal takes the same burst in the same run (CuteCom opens a port only from its
    // window), and a fixed figure from another day is no reference: the figure stands alone.
    row.reference = row.keyreg;
    row.referenceName = "itself; no same-run reference";
    row.judged = false;
    addRow(row);
    return ok;
}

// The same megabyte as 80-byte lines (78 characters and CR LF): a reply a line, each one shown,
// the monitor emptied at every 500 lines. Beside it a bare reader takes the same bytes through a
// pty of its own in the same run: the floor of the machine.
double bareReader(const Bytes& content)
{
    modulesim::ModuleSim line;
    if (!line.start())
        return -1;
    BareClient reader(line.slavePath());
    if (!reader.ok())
        return -1;
    const auto t0 = Clock::now();
    line.sendBurst(content);
    size_t got = 0;
    std::vector<uint8_t> buf(65536);
    while (got < content.size()) {
        pollfd p{reader.fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return -1;
        const ssize_t n = ::read(reader.fd(), buf.data(), buf.size());
        if (n <= 0)
            return -1;
        got += size_t(n);
    }
    return msSince(t0, Clock::now()) / 1000;
}

bool sectionLineBurst(Bench& bench, modulesim::ModuleSim& sim, int bursts)
{
    constexpr int kLines = 13107;  // 80 bytes each: 1 MiB less 16 bytes
    std::printf("\n== 3b. 1 MiB in one burst as %d lines of 80 bytes, %d bursts ==\n", kLines, bursts);
    Bytes content;
    content.reserve(size_t(kLines) * 80);
    for (int l = 0; l < kLines; ++l) {
        for (int i = 0; i < 78; ++i)
            content.push_back(uint8_t('A' + (l + i) % 26));
        content.push_back('\r');
        content.push_back('\n');
    }
    const QString lastLine =
        QString::fromLatin1(reinterpret_cast<const char*>(content.data()) + content.size() - 80, 78);
    sim.linkAs(bench.portDir().toStdString(), "COM3");
    RS232C.RecvTout = 100;
    if (!OpenPort(true)) {
        std::printf("line burst: FAILED, the port did not open\n");
        return false;
    }
    idleEvents(100);
    std::vector<double> read, shown, bare;
    bool ok = true;
    for (int n = 0; n <= bursts && ok; ++n) {  // the first burst warms up
        bench.clearMonitor();
        idleEvents(20);
        const uint64_t readBefore = RecvThread->BytesRead();
        Clock::time_point readAt{};
        const auto t0 = Clock::now();
        sim.sendBurst(content);
        ok = WaitForFlag(
            [&] {
                if (readAt == Clock::time_point{} && RecvThread->BytesRead() - readBefore >= content.size())
                    readAt = Clock::now();
                return readAt != Clock::time_point{} && bench.lastLine() == lastLine;
            },
            60000);
        const auto shownAt = Clock::now();
        idleEvents(20);
        const double b = bareReader(content);
        if (!ok) {
            std::printf("line burst %d: FAILED, the monitor's last line is not the burst's\n", n);
            break;
        }
        std::printf("    burst %d: last byte read after %.1f ms, last line shown after %.1f ms; bare reader "
                    "%.1f ms\n",
                    n, msSince(t0, readAt), msSince(t0, shownAt), b * 1000);
        if (n == 0)
            continue;
        read.push_back(msSince(t0, readAt) / 1000);
        shown.push_back(msSince(t0, shownAt) / 1000);
        bare.push_back(b);
    }
    ClosePort();
    bench.clearMonitor();
    TableRow row;
    row.figure = "1 MiB burst of 80-byte lines, last byte read";
    row.unit = "s";
    row.keyreg = ok ? median(read) : -1;
    row.runs = read;
    row.reference = median(bare);
    row.referenceName = "bare reader, same bytes, same rounds: the machine's floor";
    row.judged = false;
    addRow(row);
    return ok;
}

// --- section 4 -----------------------------------------------------------------------------------

bool sectionUndelimited(Bench& bench, int repeats)
{
    constexpr uint32_t kTout = 100;
    std::printf("\n== 4. undelimited reply \"ABC\", RecvDlmt 無し, RecvTout %u ms, %d times ==\n", kTout,
                repeats);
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
    std::printf(
        "undelimited: delay - RecvTout median %.2f ms, max %.2f ms, min %.2f ms (target <= 15 ms) %s\n", med,
        mx, mn, verdict(mx <= 15.0, "undelimited delay"));
    bench.clearMonitor();
    return true;
}

// --- section 5: the registration through the window ------------------------------------------------

// Notes when the outcome box of a registration appears (its Show event); the boxes themselves
// are answered by the ModalResponder like in the tests.
class OutcomeBoxWatch : public QObject {
public:
    OutcomeBoxWatch() { qApp->installEventFilter(this); }
    ~OutcomeBoxWatch() override { qApp->removeEventFilter(this); }
    Clock::time_point shownAt{};
    QString text;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && shownAt == Clock::time_point{}) {
            if (auto* box = qobject_cast<QMessageBox*>(watched);
                box && box->text().startsWith(QStringLiteral("登録")) &&
                box->windowTitle() == QStringLiteral("確認")) {
                shownAt = Clock::now();
                text = box->text();
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

struct RegistrationRun {
    double ms = -1;             // "Yes" clicked to the outcome box shown
    std::vector<Bytes> frames;  // what the module received in that time, byte-exact
    size_t lineBytes = 0;       // bytes on the line both ways: commands and acknowledgements
};

// One click on "登録実行" answered "Yes", through to the completion box, with row following
// and the monitor as the user has them. The module must have announced itself.
RegistrationRun registerOnce(Bench& bench, modulesim::ModuleSim& sim, ModalResponder& responder)
{
    RegistrationRun run;
    OutcomeBoxWatch watch;
    Clock::time_point yesAt{};
    responder.handle([&yesAt](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        yesAt = Clock::now();
        box->button(QMessageBox::Yes)->click();
    });
    sim.clear();
    bench.window->btnWrite->click();  // returns when the run and its boxes are done
    if (yesAt == Clock::time_point{} || watch.shownAt == Clock::time_point{} ||
        !watch.text.startsWith(QStringLiteral("登録完了")))
        return run;
    run.ms = msSince(yesAt, watch.shownAt);
    // Everything up to the outcome box: the header and the key codes; "Quit" comes after it.
    for (const Bytes& f : sim.frames()) {
        const std::string text(f.begin(), f.end());
        if (text.rfind("Quit", 0) == 0)
            break;
        run.frames.push_back(f);
        run.lineBytes += f.size() + 1;  // and its 06h
    }
    // The module's "Quit" line disables the button; the next run waits for a new announcement.
    WaitForFlag([&] { return !bench.window->btnWrite->isEnabled(); }, 5000);
    return run;
}

bool announceAndWait(Bench& bench, modulesim::ModuleSim& sim)
{
    sim.announce();
    return WaitForFlag([&] { return bench.window->btnWrite->isEnabled(); }, 5000);
}

// The bare client sending the same frames through a line paced the same way: write, wait for
// the 06h, next frame. Through an event loop, a socket notifier reads and the wait handles
// events until the 06h is in: what any Qt program pays here before it does anything of its own.
double bareRegistration(const std::vector<Bytes>& frames, int baud, bool throughEventLoop)
{
    modulesim::ModuleSim line;
    line.setPaceBaud(baud);
    if (!line.start())
        return -1;
    BareClient client(line.slavePath());
    if (!client.ok())
        return -1;
    QSocketNotifier input(client.fd(), QSocketNotifier::Read);
    input.setEnabled(throughEventLoop);
    bool acked = false;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        uint8_t buf[256];
        const ssize_t got = ::read(client.fd(), buf, sizeof buf);
        if (got > 0 && std::memchr(buf, 0x06, size_t(got)))
            acked = true;
    });
    const auto t0 = Clock::now();
    for (const Bytes& f : frames) {
        if (!throughEventLoop) {
            if (!client.roundTrip(reinterpret_cast<const char*>(f.data()), f.size()))
                return -1;
            continue;
        }
        acked = false;
        if (!bare::writeAll(client.fd(), f.data(), f.size()))
            return -1;
        if (!WaitForFlag([&] { return acked; }, 1000))
            return -1;
    }
    return msSince(t0, Clock::now());
}

bool sectionRegistration(Bench& bench, modulesim::ModuleSim& sim, int reps)
{
    std::printf("\n== 5. registration through the window: \"Yes\" to the completion box, %d runs each ==\n",
                reps);
    bench.window->LoadKeyFile(QStringLiteral(KEYREG_SAMPLE_TABLE));
    std::printf("    table %s: HeaderMode %d, window %dx%d, %d rows visible\n", KEYREG_SAMPLE_TABLE,
                bench.window->HeaderMode, bench.window->width(), bench.window->height(),
                bench.window->sGrid->viewport()->height() / 18);
    ModalResponder responder;
    platform::setSoundHook([](const std::string&) {});
    bool ok = true;
    for (int baud : {0, 19200, 9600}) {
        sim.setPaceBaud(baud);
        sim.linkAs(bench.portDir().toStdString(), "COM3");
        if (!OpenPort(true)) {
            ok = false;
            break;
        }
        std::vector<double> keyreg, bare, eventLoop, limit;
        size_t commands = 0;
        for (int i = 0; i < reps + 1; ++i) {  // the first run warms up
            if (!announceAndWait(bench, sim)) {
                std::printf("registration: FAILED, no announcement reached the window\n");
                ok = false;
                break;
            }
            const RegistrationRun run = registerOnce(bench, sim, responder);
            if (run.ms < 0) {
                std::printf("registration: FAILED, no completion box\n");
                ok = false;
                break;
            }
            const double b = bareRegistration(run.frames, baud, false);
            const double q = bareRegistration(run.frames, baud, true);
            if (i == 0)
                continue;
            keyreg.push_back(run.ms);
            bare.push_back(b);
            eventLoop.push_back(q);
            limit.push_back(baud ? double(run.lineBytes) * 10 * 1000 / baud : 0);
            commands = run.frames.size();
            if (i == 1)
                std::printf("    %s: %zu commands, %zu bytes on the line both ways\n",
                            baud ? (std::to_string(baud) + " baud").c_str() : "instant module", commands,
                            run.lineBytes);
        }
        ClosePort();
        bench.clearMonitor();
        if (!ok)
            break;
        const std::string speed = baud ? "at " + std::to_string(baud) + " baud" : "instant module";
        std::printf("    %-15s keyreg %.1f ms, bare client %.1f ms, through an event loop %.1f ms%s\n",
                    speed.c_str(), median(keyreg), median(bare), median(eventLoop),
                    baud ? (", wire limit " + std::to_string(median(limit)).substr(0, 5) + " ms").c_str()
                         : "");
        TableRow row;
        row.unit = "ms";
        row.keyreg = median(keyreg);
        row.runs = keyreg;
        if (baud == 0) {
            row.figure = std::to_string(commands) + "-command registration, instant module";
            row.reference = median(bare);
            row.referenceName = "bare client, same frames";
            row.goalRatio = 3.0;
            addRow(row);
        } else {
            row.figure = "same, line paced both ways at " + std::to_string(baud) + " baud";
            row.reference = median(limit);
            // The bare client is the floor this machine's terminals allow any program; the same
            // through an event loop, the floor of a Qt program.
            char floor[128];
            std::snprintf(
                floor, sizeof floor, "wire limit; bare client %d ms = %.3f, through an event loop %.3f",
                int(median(bare) + 0.5), median(bare) / median(limit), median(eventLoop) / median(limit));
            row.referenceName = floor;
            row.goalRatio = 1.02;
            addRow(row);
        }
    }
    sim.setPaceBaud(0);
    platform::setSoundHook(nullptr);
    return ok;
}

// --- section 6: long lines into the monitor --------------------------------------------------------

bool sectionLongLines(Bench& bench, modulesim::ModuleSim& sim, int reps)
{
    constexpr int kLines = 460;
    constexpr int kText = 4094;  // and CR LF: 4 KiB on the wire per line
    std::printf("\n== 6. %d monitor lines of 4 KiB (%d characters and CR LF), %d runs ==\n", kLines, kText,
                reps);
    Bytes content;
    content.reserve(size_t(kLines) * (kText + 2));
    for (int l = 0; l < kLines; ++l) {
        for (int i = 0; i < kText; ++i)
            content.push_back(uint8_t('A' + (l + i) % 26));
        content.push_back('\r');
        content.push_back('\n');
    }
    sim.linkAs(bench.portDir().toStdString(), "COM3");
    RS232C.RecvTout = 100;
    if (!OpenPort(true))
        return false;
    idleEvents(50);
    std::vector<double> times;
    bool ok = true;
    for (int n = 0; n < reps + 1; ++n) {
        bench.clearMonitor();
        idleEvents(20);
        const auto t0 = Clock::now();
        sim.sendBurst(content);
        const QTextDocument* doc = bench.window->memoRecv->document();
        const bool done = WaitForFlag([&] { return !doc->isEmpty() && doc->blockCount() == kLines; }, 60000);
        const double ms = msSince(t0, Clock::now());
        if (!done || bench.window->MonitorLineCount() != kLines || doc->lastBlock().text().size() != kText) {
            std::printf("long lines: FAILED, the monitor holds %d lines\n", bench.window->MonitorLineCount());
            ok = false;
            break;
        }
        idleEvents(20);  // let the last paint happen outside the figure of the next run
        if (n > 0)
            times.push_back(ms / 1000);
    }
    ClosePort();
    bench.clearMonitor();
    if (!ok)
        return false;
    std::printf("    all %d lines in the monitor after %.3f s (median)\n", kLines, median(times));
    TableRow row;
    row.figure = std::to_string(kLines) + " monitor lines of 4 kB taken in";
    row.unit = "s";
    row.keyreg = median(times);
    row.runs = times;
    row.reference = row.keyreg;
    row.referenceName = "itself; no reference measured here";
    row.judged = false;
    addRow(row);
    return true;
}

// --- section 7: start-up of the real program ---------------------------------------------------------

struct StartupSample {
    double ms = -1;  // from the spawn to the first painted frame
    long rssKb = -1;
    int threads = -1;
};

// Starts keyreg (a copy in dir, so it reads no settings of the build) with the probe preloaded.
StartupSample startOnce(const QString& dir, const QString& portDir)
{
    StartupSample s;
    const QString exe = dir + QStringLiteral("/keyreg");
    const QByteArray out = QFile::encodeName(dir + QStringLiteral("/probe.txt"));
    QFile::remove(QString::fromLocal8Bit(out));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("KEYREG_PORT_DIR=", 0) != 0)
            env.push_back(v);
    }
    env.push_back(std::string("LD_PRELOAD=") + KEYREG_STARTUP_PROBE_LIB);
    env.push_back("KEYREG_PORT_DIR=" + portDir.toStdString());
    env.push_back("KEYREG_STARTUP_PROBE=" + out.toStdString());
    std::vector<char*> envp;
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string path = QFile::encodeName(exe).toStdString();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return s;
    int status = 0;
    waitpid(pid, &status, 0);
    FILE* f = std::fopen(out.constData(), "r");
    if (!f)
        return s;
    long long paintNs = 0;
    if (std::fscanf(f, "%lld %ld %d", &paintNs, &s.rssKb, &s.threads) == 3)
        s.ms = double(paintNs - ((long long)t0.tv_sec * 1000000000LL + t0.tv_nsec)) / 1e6;
    std::fclose(f);
    return s;
}

bool sectionStartup(Bench& bench, modulesim::ModuleSim& sim, int reps)
{
    std::printf(
        "\n== 7. start-up of keyreg to its first painted frame, COM3 a simulated module, %d runs ==\n", reps);
    QTemporaryDir dir;
    const QString copy = dir.path() + QStringLiteral("/keyreg");
    if (!QFile::copy(QStringLiteral(KEYREG_EXE), copy)) {
        std::printf("start-up: FAILED, cannot copy %s\n", KEYREG_EXE);
        return false;
    }
    sim.linkAs(bench.portDir().toStdString(), "COM3");
    std::vector<double> ms, rss, threads;
    for (int i = 0; i < reps + 1; ++i) {  // the first start fills the caches
        const StartupSample s = startOnce(dir.path(), bench.portDir());
        if (s.ms < 0) {
            std::printf("start-up: FAILED, no figures from the probe\n");
            return false;
        }
        std::printf("    start %d: first frame after %.1f ms, RSS %.1f MiB, %d threads\n", i, s.ms,
                    s.rssKb / 1024.0, s.threads);
        if (i == 0)
            continue;
        ms.push_back(s.ms);
        rss.push_back(s.rssKb / 1024.0);
        threads.push_back(s.threads);
    }
    TableRow row;
    row.figure = "start-up to first paint";
    row.unit = "ms";
    row.keyreg = median(ms);
    row.runs = ms;
    // Offscreen, with no reference beside it: bench_window times the first paint on X against
    // the minimal Qt program and the terminals in the same rounds.
    row.reference = row.keyreg;
    row.referenceName = "itself; bench_window has the same-run references";
    row.judged = false;
    addRow(row);
    row.figure = "resident memory after start-up (" + std::to_string(int(median(threads))) + " threads)";
    row.unit = "MiB";
    row.keyreg = median(rss);
    row.runs = rss;
    row.reference = row.keyreg;
    row.referenceName = "itself; bench_window has the same-run references";
    row.judged = false;
    addRow(row);
    return true;
}

void usage()
{
    std::printf("usage: bench_link [--short] [--hidden] [--section N]... [--reps N]\n"
                "  --short      1 s idle instead of 10 s, 3 batches of round trips, 1 burst, 10 replies\n"
                "  --hidden     never show the main window (no painting)\n"
                "  --section N  run only section N (1 round trips, 2 idle CPU, 3 bursts of 4 kB replies and\n"
                "               of 80-byte lines, 4 undelimited, 6 long monitor lines; offscreen and not\n"
                "               run unless asked: 5 registration in this process, 7 start-up; bench_window\n"
                "               measures both through a real window on X)\n"
                "  --reps N     batches of 72 round trips (default 10)\n");
}

}  // namespace

QtMessageHandler g_standardMessages = nullptr;

// The offscreen platform warns about every box it cannot size by hints; say it once.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    static bool said = false;
    if (text.contains(QLatin1String("propagateSizeHints"))) {
        if (said)
            return;
        said = true;
    }
    g_standardMessages(type, context, text);
}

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
        sections = {1, 2, 3, 4, 6};  // 5 and 7 run offscreen: bench_window has their figures
    if (reps < 0)
        reps = shortRun ? 3 : 10;

    g_standardMessages = qInstallMessageHandler(quietMessages);
    int qargc = 1;
    QApplication app(qargc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(2);  // as keyreg's main has it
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
        ok = sectionBurst(bench, sim, shortRun ? 2 : 5) && ok;
    if (sections.count(3))
        ok = sectionLineBurst(bench, sim, shortRun ? 2 : 5) && ok;
    if (sections.count(4))
        ok = sectionUndelimited(bench, shortRun ? 10 : 20) && ok;
    if (sections.count(5))
        ok = sectionRegistration(bench, sim, shortRun ? 3 : 5) && ok;
    if (sections.count(6))
        ok = sectionLongLines(bench, sim, shortRun ? 3 : 5) && ok;
    if (sections.count(7))
        ok = sectionStartup(bench, sim, shortRun ? 3 : 5) && ok;

    bench.tearDown();
    sim.stop();

    printTable();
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
