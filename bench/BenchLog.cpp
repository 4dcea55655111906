// bench_log: figures for the registration log at factory scale. Prints the cost of one append
// to logs of 0, 1k, 100k and 1M lines (median of the appends, and the ratio of the largest to
// the empty log), the memory an append takes above what the process held before, and 20
// writer processes appending at once to one shared log: lines written, lost and torn, and the
// rate they reach together. Run it through bench/run.sh, which builds it in Release.
//
//   bench_log [--dir FOLDER] [--short]
//
// FOLDER (default: a temporary folder under $TMPDIR or /tmp) should be on the disk the log
// lives on in production: the appends include their fdatasync. --short stops at 100k lines and
// lets each writer append fewer lines.

#include <QCoreApplication>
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
    return f.write(block) == block.size() && f.flush();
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
    double medianUs = 0;
    double maxUs = 0;
    long extraKb = -1;  // peak resident memory above what the process held before
    int done = 0;
};

// Runs `count` appends in a child process (so its peak memory is its own) and returns their
// figures through a pipe.
AppendFigures measureAppends(const QString& path, int count)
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
        std::vector<double> us;
        for (int i = 0; i < count; ++i) {
            const QByteArray line = stationLine(0, i);
            const auto t0 = Clock::now();
            if (!reglog::append(path, line))
                break;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        AppendFigures f;
        f.done = int(us.size());
        if (!us.empty()) {
            std::sort(us.begin(), us.end());
            f.medianUs = us[us.size() / 2];
            f.maxUs = us.back();
        }
        f.extraKb = statusKb("VmHWM:") - before;
        const ssize_t n = ::write(fds[1], &f, sizeof f);
        ::_exit(n == ssize_t(sizeof f) ? 0 : 1);
    }
    ::close(fds[1]);
    AppendFigures f;
    const ssize_t n = pid > 0 ? ::read(fds[0], &f, sizeof f) : -1;
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return n == ssize_t(sizeof f) ? f : AppendFigures{};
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
    QString folder;
    if (const qsizetype i = args.indexOf(QStringLiteral("--dir")); i >= 0 && i + 1 < args.size())
        folder = args[i + 1];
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
    double first = 0;
    double last = 0;
    for (const int lines : sizes) {
        if (!prepareLog(path, lines)) {
            std::fprintf(stderr, "bench_log: cannot prepare %s\n", qPrintable(path));
            return 1;
        }
        const AppendFigures f = measureAppends(path, lines >= 1000000 ? 15 : 40);
        if (f.done == 0) {
            std::fprintf(stderr, "bench_log: the appends failed\n");
            return 1;
        }
        std::printf(
            "  append at %8d lines: median %9.1f us  max %9.1f us  peak memory +%6ld KiB  (%d appends)\n",
            lines, f.medianUs, f.maxUs, f.extraKb, f.done);
        if (lines == 0)
            first = f.medianUs;
        last = f.medianUs;
    }
    std::printf("  ratio %dk/0 lines: %.2fx (goal <= 1.2x)\n", sizes.back() / 1000,
                first > 0 ? last / first : 0.0);

    constexpr int kWriters = 20;
    const int each = quick ? 10 : 50;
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
