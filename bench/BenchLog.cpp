// bench_log: figures for the registration log at factory scale. Prints the cost of one append
// to logs of 0, 1k, 100k and 1M lines (median of the appends, and the ratio of the largest to
// the empty log), the memory an append takes above what the process held before, and 20
// writer processes appending at once to one shared log: lines written, lost and torn, and the
// rate they reach together. Run it through bench/run.sh, which builds it in Release.
//
//   bench_log [--dir FOLDER] [--short] [--rounds N] [--each N]
//
// FOLDER (default: a temporary folder under $TMPDIR or /tmp) should be on the disk the log
// lives on in production: the appends include their fdatasync. --short stops at 100k lines and
// lets each writer append fewer lines. --rounds sets how many appends go to each log (200),
// --each how many lines each of the 20 writers appends (50).

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "RegistrationLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// A line as a station writes it: writer w, its i-th registration; about 150 bytes.
QByteArray stationLine(int w, int i)
{
    reglog::Entry e;
    e.time = QDateTime(QDate(2026, 12, 19), QTime(9, 0), QTimeZone(9 * 3600)).addMSecs(qint64(i) * 1520);
    e.port = QStringLiteral("COM%1").arg(w + 3);
    e.device = QStringLiteral("/dev/ttyACM%1").arg(w);
    e.header = {QByteArrayLiteral("MK:0075"), QByteArrayLiteral("ID:0C00")};
    e.tablePath = QStringLiteral("/srv/tables/KX-LINK8 line %1.Csv").arg(w);
    e.tableHash = reglog::shortHash(QByteArray::number(w));
    e.outcome = QStringLiteral("failed at key %1").arg(i);
    e.durationMs = uint32_t(i);
    return reglog::formatLine(e);
}

// A log of `lines` lines, written directly (not through appends) so that preparing it is quick.
// An empty log is no file at all: the first append creates it.
bool prepareLog(const QString& path, int lines)
{
    QFile::remove(path);
    if (lines == 0)
        return true;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block = reglog::headerRow();
    for (int i = 0; i < lines; ++i) {
        block += stationLine(99, i);
        if (block.size() > (1 << 20)) {
            if (f.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    // On the disk before the appends are timed, so their fdatasync has only their own line to
    // write out.
    return f.write(block) == block.size() && f.flush() && ::fsync(f.handle()) == 0;
}

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    std::string rest;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        std::getline(status, rest);
    }
    return -1;
}

struct AppendFigures {
    std::vector<double> medianUs;  // per log
    std::vector<double> maxUs;
    long extraKb = -1;  // peak resident memory above what the process held before
    int rounds = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Appends to each of the logs in turn, `rounds` times, in a child process (so its peak memory
// is its own); taking turns spreads the disk's own ups and downs over all sizes alike. The
// figures come back through a pipe.
AppendFigures measureAppends(const std::vector<QString>& paths, int rounds)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Resets the peak to what is resident now, so the peak says what the appends added.
        if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long before = statusKb("VmRSS:");
        std::vector<std::vector<double>> us(paths.size());
        int done = 0;
        for (; done < rounds; ++done) {
            const QByteArray line = stationLine(0, done);
            bool ok = true;
            for (size_t p = 0; p < paths.size() && ok; ++p) {
                const auto t0 = Clock::now();
                QString error;
                ok = reglog::append(paths[p], line, &error);
                us[p].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                if (!ok)
                    std::fprintf(stderr, "bench_log: %s\n", qPrintable(error));
            }
            if (!ok)
                break;
        }
        const long extra = statusKb("VmHWM:") - before;
        std::vector<double> out{double(done), double(extra)};
        for (const auto& u : us) {
            out.push_back(median(u));
            out.push_back(u.empty() ? 0 : *std::max_element(u.begin(), u.end()));
        }
        const ssize_t size = ssize_t(out.size() * sizeof(double));
        ::_exit(::write(fds[1], out.data(), size_t(size)) == size ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<double> in(2 + 2 * paths.size());
    const ssize_t size = ssize_t(in.size() * sizeof(double));
    ssize_t got = 0;
    while (pid > 0 && got < size) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(in.data()) + got, size_t(size - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    AppendFigures f;
    if (got != size)
        return f;
    f.rounds = int(in[0]);
    f.extraKb = long(in[1]);
    for (size_t p = 0; p < paths.size(); ++p) {
        f.medianUs.push_back(in[2 + 2 * p]);
        f.maxUs.push_back(in[3 + 2 * p]);
    }
    return f;
}

struct WriterFigures {
    int written = 0;
    int lost = 0;
    int torn = 0;  // lines that are neither the header nor a line some writer wrote
    double seconds = 0;
};

// `writers` processes append `each` lines to path at once, starting together.
WriterFigures concurrentWriters(const QString& path, int writers, int each)
{
    int go[2];
    if (::pipe(go) != 0)
        return {};
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) != 0)  // the start: the parent closes its end
                ::_exit(2);
            for (int i = 0; i < each; ++i) {
                if (!reglog::append(path, stationLine(w, i)))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    ::close(go[0]);
    const auto t0 = Clock::now();
    ::close(go[1]);
    for (const pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);
    WriterFigures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    QSet<QByteArray> expected;
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < each; ++i)
            expected.insert(stationLine(w, i));
    }
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return f;
    QSet<QByteArray> seen;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        if (expected.contains(line)) {
            seen.insert(line);
            ++f.written;
        } else if (line != reglog::headerRow() && !line.contains(",COM102,")) {
            ++f.torn;
        }
    }
    f.lost = int(expected.size() - seen.size());
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool quick = args.contains(QStringLiteral("--short"));
    const auto option = [&args](const char* name) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
    };
    const QString folder = option("--dir");
    const int rounds = option("--rounds").isEmpty() ? (quick ? 50 : 200) : option("--rounds").toInt();
    const int each = option("--each").isEmpty() ? (quick ? 10 : 50) : option("--each").toInt();
    QTemporaryDir temp(folder.isEmpty() ? QString() : folder + QStringLiteral("/bench_log-XXXXXX"));
    if (!temp.isValid()) {
        std::fprintf(stderr, "bench_log: no temporary folder\n");
        return 1;
    }
    const QString path = temp.filePath(QStringLiteral("keyreg/registrations.csv"));
    std::printf("registration log: one append (write of the line and its fdatasync), in %s\n",
                qPrintable(temp.path()));

    std::vector<int> sizes{0, 1000, 100000};
    if (!quick)
        sizes.push_back(1000000);
    std::vector<QString> logs;
    for (const int lines : sizes) {
        logs.push_back(temp.filePath(QStringLiteral("keyreg/%1.csv").arg(lines)));
        if (!QDir().mkpath(temp.filePath(QStringLiteral("keyreg"))) || !prepareLog(logs.back(), lines)) {
            std::fprintf(stderr, "bench_log: cannot prepare %s\n", qPrintable(logs.back()));
            return 1;
        }
    }
    // Peak memory, one log at a time: what an append to a log of that size holds at most.
    std::vector<long> extraKb;
    for (const QString& log : logs)
        extraKb.push_back(measureAppends({log}, 5).extraKb);
    const AppendFigures f = measureAppends(logs, std::max(1, rounds));
    if (f.rounds == 0) {
        std::fprintf(stderr, "bench_log: the appends failed\n");
        return 1;
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::printf("  append at %8d lines: median %8.1f us  max %8.1f us  peak memory +%6ld KiB\n", sizes[i],
                    f.medianUs[i], f.maxUs[i], extraKb[i]);
    }
    std::printf("  ratio %dk/0 lines: %.2fx (goal <= 1.2x), medians of %d appends to each log in turn\n",
                sizes.back() / 1000, f.medianUs.front() > 0 ? f.medianUs.back() / f.medianUs.front() : 0.0,
                f.rounds);

    constexpr int kWriters = 20;
    constexpr int kSharedLines = 220000;  // three years at 200 modules a day
    if (!prepareLog(path, kSharedLines))
        return 1;
    const WriterFigures w = concurrentWriters(path, kWriters, each);
    std::printf(
        "  %d writer processes x %d lines on a %dk-line log: written %d, lost %d, torn %d (goal: none "
        "lost or torn); %.0f lines/s together\n",
        kWriters, each, kSharedLines / 1000, w.written, w.lost, w.torn,
        w.seconds > 0 ? w.written / w.seconds : 0.0);
    return w.lost == 0 && w.torn == 0 ? 0 : 1;
}
