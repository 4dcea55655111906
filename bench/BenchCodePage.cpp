// bench_codepage: how long CP932 conversion takes for a megabyte of each kind of text the
// programs meet: plain ASCII, ordinary kanji, runs of the ED/EE rows (characters CP932 spells
// twice, whose second spelling stays as bytes), random bytes, and one lead byte repeated, where
// every byte stays a byte. Decoding is timed on the bytes, encoding on the text they decode to.
// "decode 1st" is a decode in a thread that has converted nothing yet; the other two columns are
// the best of the repetitions after it.
//
//   bench_codepage [--kib N] [--reps N] [--row N]   (--row: only the Nth row, from 1)

#include "CodePage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace {

constexpr double kGoalMs = 100.0;  // for a MiB, either way

double msOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double bestOf(int reps, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < reps; ++i)
        best = std::min(best, msOf(work));
    return best;
}

// Two-byte characters cycling through the given lead bytes and every trail byte of CP932 but
// the two unassigned ones of row EEh.
QByteArray pairs(int firstLead, int lastLead, qsizetype size)
{
    QByteArray out;
    out.reserve(size);
    while (out.size() + 1 < size) {
        for (int lead = firstLead; lead <= lastLead && out.size() + 1 < size; ++lead) {
            for (int trail = 0x40; trail <= 0xFC && out.size() + 1 < size; ++trail) {
                if (trail == 0x7F || (lead == 0xEE && (trail == 0xED || trail == 0xEE)))
                    continue;
                out.append(char(lead));
                out.append(char(trail));
            }
        }
    }
    out.append(size - out.size(), 'A');
    return out;
}

QByteArray ascii(qsizetype size)
{
    QByteArray out;
    out.reserve(size);
    const QByteArray line("KC:01,ABCDEFGHIJ,comment 0123456789\r\n");
    while (out.size() < size)
        out.append(line.left(size - out.size()));
    return out;
}

QByteArray randomBytes(qsizetype size)
{
    std::mt19937 random(932);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out)
        c = char(random() & 0xFF);
    return out;
}

struct Row {
    const char* name;
    QByteArray bytes;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int kib = 1024;
    int reps = 5;
    int only = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--kib") == 0)
            kib = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--reps") == 0)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--row") == 0)
            only = std::atoi(argv[++i]);
    }
    const qsizetype size = qsizetype(kib) * 1024;
    const Row rows[] = {
        {"ASCII", ascii(size)},
        {"ordinary kanji (89-97)", pairs(0x89, 0x97, size)},
        {"ED/EE runs", pairs(0xED, 0xEE, size)},
        {"random bytes", randomBytes(size)},
        {"ED over and over", QByteArray(size, '\xED')},  // every byte kept, each pair read anew
    };
    // The goal is for a MiB; other sizes are held to it in proportion.
    const double goal = kGoalMs * double(kib) / 1024.0;
    std::printf("CP932 conversion of %d KiB, best of %d (goal %.0f ms either way)\n", kib, reps, goal);
    std::printf("%-24s %11s %10s %10s %8s  %s\n", "", "decode 1st", "decode", "encode", "goal", "round trip");
    int number = 0;
    for (const Row& row : rows) {
        if (++number != only && only != 0)
            continue;
        double first = 0;
        std::thread fresh([&] { first = msOf([&] { (void)platform::fromCp932(row.bytes); }); });
        fresh.join();
        QString text;
        const double decode = bestOf(reps, [&] { text = platform::fromCp932(row.bytes); });
        QByteArray back;
        const double encode = bestOf(reps, [&] { back = platform::toCp932(text); });
        const bool met = std::max({first, decode, encode}) <= goal;
        std::printf("%-24s %8.1f ms %7.1f ms %7.1f ms %5.0f ms  %s%s\n", row.name, first, decode, encode,
                    goal, back == row.bytes ? "same bytes" : "DIFFERENT BYTES", met ? "" : "  (goal missed)");
    }
    return 0;  // a missed goal is shown in the table; the run goes on to the other benchmarks
}
