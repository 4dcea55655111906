// The simulated module on a real pseudo-terminal: the test plays the program on the raw slave
// side and checks what the module answers, what it records, and each way it can be told to
// misbehave. Timed checks only bound orders of magnitude.

#include "ModuleSim.h"
#include "Bytes.h"
#include "SlaveLine.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace modulesim;

namespace {

// An upper bound only: read() returns as soon as its bytes are in, so a passing test does not wait
// this long.
constexpr int kAnswerMs = 3000; // generous: CI runs everything at once under sanitizers
// Spent in full each time the line stays silent, because readFor() asks for more bytes than will
// come.
constexpr int kQuietMs = 150;   // how long silence is listened for

// User plus system time of the whole process, summed over its threads, so it covers the simulator
// as well as the test. The microsecond parts are scaled to seconds: 1 s and 250000 µs give 1.25.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

// Each test makes its own ModuleSim, sets it up, starts it and opens a SlaveLine on its slave
// path, then writes commands as the program would and reads the answers. What the module recorded
// is compared after an answer has been read or waitForCommands() has returned, because the module
// works alongside the test and its records may lag behind a write. Silence is shown by listening
// for a fixed time. Time limits from below are kept close to the nominal value, since load can
// only add delay; limits from above are wide.
class TstModuleSim : public QObject
{
    Q_OBJECT

private slots:
    void answersEachFrame_data();
    void answersEachFrame();
    void framesRecordedByteExact();
    void frameInPieces();
    void burstGapSplitsWithoutDelimiter();
    void replyFormat();
    void misbehaviour_data();
    void misbehaviour();
    void clearRestartsCount();
    void hangUpAtCommand();
    void hangUpOnRequest();
    void announces();
    void periodicAnnounceStopsWhenRegistering();
    void pacesOutput();
    void pacesCommandsAndAnswers();
    void delaysAnswer();
    void latencyTimerHoldsOutput_data();
    void latencyTimerHoldsOutput();
    void heldOutputIsOutputNotDone();
    void burstAndCommandsDoNotDeadlock();
    void noiseIsRepeatableBySeed();
    void rawBytesWithoutDelimiter();
    void checkMode_data();
    void checkMode();
    void checkModeWantsHeader();
    void waitForCommandsTimesOut();
    void stopInterruptsPacedOutput();
    void linksAsComName();
    void idleCostsNoCpu();
};

// Each row gives the settings, one command as it goes over the wire, the payload the module must
// take from it and the exact bytes it must answer. The usual answer is 06h alone; Quit is also
// echoed as a line.
void TstModuleSim::answersEachFrame_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("dlmt");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("default KC") << QByteArray() << QByteArray("CRLF") << QByteArray("KC:01,abc\r\n")
                                << QByteArray("KC:01,abc") << QByteArray("\x06");
    QTest::newRow("default Q") << QByteArray() << QByteArray("CRLF") << QByteArray("Q\r\n") << QByteArray("Q")
                               << QByteArray("\x06");
    QTest::newRow("default Quit") << QByteArray() << QByteArray("CRLF") << QByteArray("Quit\r\n")
                                  << QByteArray("Quit") << QByteArray("\x06Quit\r\n");
    QTest::newRow("empty probe") << QByteArray() << QByteArray("CRLF") << QByteArray("\r\n") << QByteArray()
                                 << QByteArray("\x06");
    // The echoed line still ends in CR LF: setCommandFormat() governs what the module reads, not
    // how it frames its own lines.
    QTest::newRow("STX ETX Quit") << QByteArray("STX") << QByteArray("ETX") << QByteArray("\x02Quit\x03")
                                  << QByteArray("Quit") << QByteArray("\x06Quit\r\n");
    QTest::newRow("CR") << QByteArray() << QByteArray("CR") << QByteArray("ID:0C00\r")
                        << QByteArray("ID:0C00") << QByteArray("\x06");
    QTest::newRow("LF") << QByteArray() << QByteArray("LF") << QByteArray("MK:7500\n")
                        << QByteArray("MK:7500") << QByteArray("\x06");
    QTest::newRow("BCC abc") << QByteArray() << QByteArray("BCC") << QByteArray::fromHex("616263260D")
                             << QByteArray("abc") << QByteArray("\x06");
    QTest::newRow("BCC empty") << QByteArray() << QByteArray("BCC") << QByteArray::fromHex("000D")
                               << QByteArray() << QByteArray("\x06");
    QTest::newRow("BCC check byte 0Dh") << QByteArray() << QByteArray("BCC") << QByteArray("ZZY\r\r")
                                        << QByteArray("ZZY") << QByteArray("\x06");
    // The bytes are the CP932 name for no delimiter, so the module can only take the pause after
    // the write as the end of the command.
    QTest::newRow("none: one burst") << QByteArray() << QByteArray("\x96\xB3\x82\xB5")
                                     << QByteArray("KC:02,x") << QByteArray("KC:02,x") << QByteArray("\x06");
}

void TstModuleSim::answersEachFrame()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, dlmt);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);

    ModuleSim sim;
    QVERIFY(sim.ok());
    // The format is set before start(), so the first byte is already cut by the right rules.
    sim.setCommandFormat(head.toStdString(), dlmt.toStdString());
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QVERIFY(line.isOpen());

    QVERIFY(line.write(wire));
    QCOMPARE(line.read(answer.size(), kAnswerMs), answer);
    // Reading just the expected length would miss surplus bytes, so the line must also stay quiet
    // afterwards.
    QCOMPARE(line.readFor(kQuietMs), QByteArray());
    QCOMPARE(sim.commandCount(), 1);
    // frames() keeps the command with its header and delimiter, exactly as written; payloads()
    // keeps it without them.
    QCOMPARE(toQ(sim.frames().at(0)), wire);
    QCOMPARE(toQ(sim.payloads().at(0)), payload);
}

void TstModuleSim::framesRecordedByteExact()
{
    ModuleSim sim;
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    // CP932 text, DEL, a lone CR and LF inside, and an STX that is not expected.
    const QList<QByteArray> wire = {QByteArray("KC:01,\x83\x5C\x96\xB3\r\n"),
                                    QByteArray("KC:02,a\rb\nc\x7F\r\n"), QByteArray("\x02KC:03,\x01\r\n")};
    QByteArray all;
    for (const QByteArray& w : wire) {
        QVERIFY(line.write(w));
        // Waiting for each 06h keeps the frames apart and makes sure the module has dealt with one
        // before the next is sent.
        QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
        all += w;
    }
    const auto frames = sim.frames();
    QCOMPARE(frames.size(), size_t(3));
    for (qsizetype i = 0; i < wire.size(); ++i)
        QCOMPARE(toQ(frames[size_t(i)]), wire[i]);
    QCOMPARE(toQ(sim.payloads()[0]), QByteArray("KC:01,\x83\x5C\x96\xB3"));
    // No header is configured, so the leading 02h counts as data and stays in the payload.
    QCOMPARE(toQ(sim.payloads()[2]), QByteArray("\x02KC:03,\x01"));
    // received() is the plain byte stream, so it must equal the three writes joined together.
    QCOMPARE(toQ(sim.received()), all);
}

// With a delimiter set, a pause does not end a frame. The command is cut in the middle of its key
// number and again between CR and LF, and is answered once, after the LF.
void TstModuleSim::frameInPieces()
{
    ModuleSim sim;
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QVERIFY(line.write("KC:1"));
    QCOMPARE(line.readFor(60), QByteArray()); // half a frame is not answered
    QVERIFY(line.write("0,abc\r"));
    QCOMPARE(line.readFor(60), QByteArray());
    QVERIFY(line.write("\n"));
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    QCOMPARE(sim.commandCount(), 1);
    QCOMPARE(toQ(sim.payloads()[0]), QByteArray("KC:10,abc"));
}

void TstModuleSim::burstGapSplitsWithoutDelimiter()
{
    ModuleSim sim;
    sim.setCommandFormat("", "");
    // With no delimiter, a quiet spell of 30 ms is what ends a command.
    sim.setBurstGapMs(30);
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QVERIFY(line.write("KC:01,a"));
    // The answer is awaited before the next write; sent straight after each other, the two
    // commands could run together into one burst and be recorded as one.
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    QVERIFY(line.write("KC:02,b"));
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    QCOMPARE(sim.payloads(), (std::vector<std::string>{"KC:01,a", "KC:02,b"}));
}

// The reply format applies to the lines the module sends, both the echo of Quit and those from
// sendLine(). The 06h goes out bare in front, and commands are still read with their own CR LF
// setting.
void TstModuleSim::replyFormat()
{
    ModuleSim sim;
    sim.setReplyFormat(FrameFormat::fromNames("STX", "ETX"));
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QVERIFY(line.write("Quit\r\n"));
    const QByteArray want("\x06\x02Quit\x03");
    QCOMPARE(line.read(want.size(), kAnswerMs), want);
    sim.sendLine("KX-QB");
    // Seven bytes: STX, the five of "KX-QB", and ETX.
    QCOMPARE(line.read(7, kAnswerMs), QByteArray("\x02KX-QB\x03"));
}

// Commands are numbered from 1. The rows also fix the precedence: silence for one command beats a
// NAK set for the same one, and general silence beats both.
void TstModuleSim::misbehaviour_data()
{
    QTest::addColumn<QList<int>>("nakAt");
    QTest::addColumn<QList<int>>("silentAt");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("answers"); // A 06h, N 15h, - nothing; one per command

    QTest::newRow("plain") << QList<int>{} << QList<int>{} << false << "AAAA";
    QTest::newRow("NAK at 3") << QList<int>{3} << QList<int>{} << false << "AANA";
    QTest::newRow("NAK at 1 and 4") << QList<int>{1, 4} << QList<int>{} << false << "NAAN";
    QTest::newRow("silent at 2") << QList<int>{} << QList<int>{2} << false << "A-AA";
    // Command 2 is in both sets and gets no answer, so the result is "A--A" and not "AN-A".
    QTest::newRow("silent wins over NAK") << QList<int>{2} << QList<int>{2, 3} << false << "A--A";
    QTest::newRow("silent always") << QList<int>{1} << QList<int>{} << true << "----";
}

void TstModuleSim::misbehaviour()
{
    QFETCH(QList<int>, nakAt);
    QFETCH(QList<int>, silentAt);
    QFETCH(bool, silent);
    QFETCH(QString, answers);

    ModuleSim sim;
    sim.setNakAt(std::set<int>(nakAt.begin(), nakAt.end()));
    sim.setSilentAt(std::set<int>(silentAt.begin(), silentAt.end()));
    sim.setSilent(silent);
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QString got;
    for (int k = 1; k <= answers.size(); ++k) {
        // A single digit is put after "KC:0", so a row can hold at most nine commands.
        QVERIFY(line.write(QByteArray("KC:0") + QByteArray::number(k) + ",x\r\n"));
        // The module must have taken the command in before silence is listened for; otherwise an
        // empty read could just mean that it had not got that far.
        QVERIFY(sim.waitForCommands(k, kAnswerMs));
        const QByteArray a = answers[k - 1] == '-' ? line.readFor(kQuietMs) : line.read(1, kAnswerMs);
        // Any other byte becomes '?', which shows up in the comparison below instead of passing
        // for silence.
        got += a == "\x06" ? 'A' : a == "\x15" ? 'N' : a.isEmpty() ? '-' : '?';
    }
    QCOMPARE(got, answers);
    // Commands left unanswered are counted too.
    QCOMPARE(sim.commandCount(), int(answers.size()));
}

// clear() empties the records and sets the count back to zero, and the NAK position follows that
// count. So the second command of each round gets 15h, giving 06h 15h twice over.
void TstModuleSim::clearRestartsCount()
{
    ModuleSim sim;
    sim.setNakAt({2});
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QByteArray got;
    for (int round = 0; round < 2; ++round) {
        for (int k = 1; k <= 2; ++k) {
            QVERIFY(line.write("Q\r\n"));
            // The answer is read before clear() below, so no command is still under way when the
            // count is reset.
            got += line.read(1, kAnswerMs);
        }
        QCOMPARE(sim.commandCount(), 2);
        sim.clear();
        QCOMPARE(sim.commandCount(), 0);
        QVERIFY(sim.frames().empty());
    }
    QCOMPARE(got, QByteArray("\x06\x15\x06\x15"));
}

// The hang-up is tied to a command number: command 1 is answered as usual, and command 2 makes the
// line drop.
void TstModuleSim::hangUpAtCommand()
{
    ModuleSim sim;
    sim.setHangUpAt(2);
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QVERIFY(line.write("KC:01,a\r\n"));
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    QVERIFY(!sim.hungUp());
    QVERIFY(line.write("KC:02,a\r\n"));
    const short ev = line.waitHangUp(kAnswerMs);
    QVERIFY2(ev & POLLHUP, qPrintable(QString::number(ev, 16)));
    // Linux hangs the slave up: reads give end of file, writes EIO.
    char c = 'Q';
    QCOMPARE(::read(line.fd(), &c, 1), ssize_t(0));
    // Cleared first, so that the EIO checked below can only come from this write.
    errno = 0;
    QCOMPARE(::write(line.fd(), &c, 1), ssize_t(-1));
    QCOMPARE(errno, EIO);
    QVERIFY(sim.hungUp());
    QCOMPARE(sim.commandCount(), 2); // the frame that caused it is still on record
    // The device is gone: it cannot be opened again.
    SlaveLine again(sim.slavePath());
    QVERIFY(!again.isOpen());
}

void TstModuleSim::hangUpOnRequest()
{
    ModuleSim sim;
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    // A time-out gives 0: the line stays up until the hang-up is asked for.
    QCOMPARE(line.waitHangUp(50), short(0));
    sim.hangUp();
    QVERIFY(line.waitHangUp(kAnswerMs) & POLLHUP);
    QVERIFY(sim.hungUp());
    // Later requests are dropped quietly, and stopping still works.
    sim.announce();
    // Dropped output counts as done, so this returns true instead of waiting for bytes that cannot
    // be sent any more.
    QVERIFY(sim.waitOutputDone(kAnswerMs));
    sim.stop();
}

// Covers both ways to get the registration line: on request, with a model name set by the test,
// and by itself at start, with the default name.
void TstModuleSim::announces()
{
    {
        ModuleSim sim;
        sim.setModel("KX-QB");
        QVERIFY(sim.start());
        SlaveLine line(sim.slavePath());
        QCOMPARE(line.readFor(kQuietMs), QByteArray()); // nothing unasked
        sim.announce();
        const QByteArray want("KX-QB REGIST MODE\r\n");
        QCOMPARE(line.read(want.size(), kAnswerMs), want);
    }
    {
        ModuleSim sim;
        sim.setAnnounceOnStart(true);
        SlaveLine line(sim.slavePath()); // opened first: the line is there at start()
        QVERIFY(sim.start());
        const QByteArray want("KX-LINK8 REGIST MODE\r\n");
        // One byte more than the line is asked for, so the read runs to its time limit and a
        // second announcement would show up in the comparison.
        QCOMPARE(line.read(want.size() + 1, kQuietMs + 200), want);
    }
}

// Announcements repeat every 40 ms until a command arrives. The test lets two go by, sends a
// header command and checks that the line is silent from then on.
void TstModuleSim::periodicAnnounceStopsWhenRegistering()
{
    ModuleSim sim;
    sim.setAnnounceSchedule(0, 40);
    SlaveLine line(sim.slavePath());
    QVERIFY(sim.start());
    const QByteArray one("KX-LINK8 REGIST MODE\r\n");
    QCOMPARE(line.read(one.size() * 2, kAnswerMs), one + one);

    QVERIFY(line.write("MK:7500\r\n"));
    QByteArray seen;
    QElapsedTimer t;
    t.start();
    // Announcements may already be queued ahead of the answer, so bytes are read singly until the
    // 06h turns up. The clock ends the loop if it never does.
    while (!seen.contains('\x06') && t.elapsed() < kAnswerMs)
        seen += line.read(1, kAnswerMs);
    QVERIFY(seen.endsWith('\x06'));
    // A line is 22 bytes, so two more lines and the 06h make 45, and 45 % 22 = 1. A line broken
    // off by the command would leave another remainder.
    QCOMPARE(seen.size() % one.size(), qsizetype(1)); // whole lines before the 06h
    QCOMPARE(line.readFor(200), QByteArray());        // five periods, none announced
}

// At ten bits to a byte, 200 bytes are 2000 bits, or about 104 ms at 19200 baud. The lower limit
// of 60 ms is far above what an unpaced pty needs.
void TstModuleSim::pacesOutput()
{
    ModuleSim sim;
    sim.setPaceBaud(19200); // 200 bytes ≈ 104 ms
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QElapsedTimer t;
    t.start();
    sim.sendBurst(200);
    const QByteArray got = line.read(200, 20000);
    const qint64 ms = t.elapsed();
    QCOMPARE(got.size(), qsizetype(200));
    // A burst repeats the alphabet, so byte 27 is an A again.
    QCOMPARE(got.left(27), QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZA"));
    QVERIFY2(ms >= 60 && ms < 10000, qPrintable(QString::number(ms)));

    // Unpaced, the same burst comes in one go, well before the paced time.
    sim.setPaceBaud(0);
    t.restart();
    sim.sendBurst(200);
    QCOMPARE(line.read(200, kAnswerMs).size(), qsizetype(200));
    qInfo("paced 200 bytes at 19200: %lld ms; unpaced: %lld ms", ms, t.elapsed());
}

void TstModuleSim::pacesCommandsAndAnswers()
{
    // At 1200 baud a byte takes 8.33 ms: two commands of 12 bytes written at once reach the
    // module one after the other, 100 ms and 200 ms after the write, and each 06h takes one
    // more byte time. The answers must never come earlier than the line could carry them.
    ModuleSim sim;
    sim.setPaceBaud(1200);
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QElapsedTimer t;
    t.start();
    // The clock starts before the write, so the measured times can only be longer than the line
    // itself needs.
    QVERIFY(line.write("KC:01,0xFF\r\nKC:02,0xFF\r\n"));
    QVERIFY(sim.waitForCommands(1, kAnswerMs));
    const qint64 firstIn = t.elapsed();
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    const qint64 firstAck = t.elapsed();
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    const qint64 secondAck = t.elapsed();
    QVERIFY2(firstIn >= 100, qPrintable(QString::number(firstIn)));
    QVERIFY2(firstAck >= 108, qPrintable(QString::number(firstAck)));
    // 24 bytes in and one out are 25 byte times, 208.3 ms. Whole milliseconds are compared, hence
    // 208.
    QVERIFY2(secondAck >= 208, qPrintable(QString::number(secondAck)));
    QCOMPARE(sim.payloads(), (std::vector<std::string>{"KC:01,0xFF", "KC:02,0xFF"}));
    QCOMPARE(sim.received().size(), size_t(24));
    qInfo("paced at 1200: first command in after %lld ms, answers after %lld and %lld ms", firstIn, firstAck,
          secondAck);
}

// The read limit is stretched by the 300 ms delay, and the lower limit leaves 50 ms for timer
// tolerance.
void TstModuleSim::delaysAnswer()
{
    ModuleSim sim;
    sim.setReplyDelayMs(300);
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QElapsedTimer t;
    t.start();
    QVERIFY(line.write("Q\r\n"));
    QCOMPARE(line.read(1, kAnswerMs + 300), QByteArray("\x06"));
    QVERIFY2(t.elapsed() >= 250, qPrintable(QString::number(t.elapsed())));
}

// What a USB adapter's latency timer does to the module's bytes: the first part (`first`, which
// must not arrive before firstMinMs), then, when more was sent, the rest, which the adapter holds
// for another timer's run (restMinMs after the start at the earliest).
void TstModuleSim::latencyTimerHoldsOutput_data()
{
    QTest::addColumn<int>("timerMs");
    QTest::addColumn<int>("pace");
    QTest::addColumn<QByteArray>("command"); // written by the program; empty: a burst instead
    QTest::addColumn<int>("burst");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("firstMinMs");
    QTest::addColumn<int>("firstMaxMs"); // -1: no bound
    QTest::addColumn<int>("restMinMs");

    // Three alphabets make 78 bytes, enough for the longest first part in the table.
    const QByteArray pattern = QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ").repeated(3);
    // The 06h alone does not fill a packet, so it waits out the 300 ms timer. The limit of 290
    // allows for timer tolerance.
    QTest::newRow("ACK held for the timer")
        << 300 << 0 << QByteArray("Q\r\n") << 0 << QByteArray("\x06") << 290 << -1 << 0;
    // The echo joins the 06h in the same packet, so both appear together after one run of the
    // timer, not two.
    QTest::newRow("Quit line held with its ACK")
        << 300 << 0 << QByteArray("Quit\r\n") << 0 << QByteArray("\x06Quit\r\n") << 290 << -1 << 0;
    // 3 bytes in (25 ms) and the 06h out (8 ms) at 1200 baud, then the timer.
    QTest::newRow("paced: the wire, then the timer")
        << 300 << 1200 << QByteArray("Q\r\n") << 0 << QByteArray("\x06") << 325 << -1 << 0;
    // A full packet leaves at once. The timer is set to 5000 ms, so arrival within 2500 ms cannot
    // be its doing.
    QTest::newRow("62 bytes fill a packet")
        << 5000 << 0 << QByteArray() << 62 << pattern.left(62) << 0 << 2500 << 0;
    // 70 bytes split into 62 and 8. The first part must be there within 500 ms, before the 600 ms
    // timer could run out; the other 8 may not come before 590 ms.
    QTest::newRow("the 63rd waits for the timer")
        << 600 << 0 << QByteArray() << 70 << pattern.left(62) << 0 << 500 << 590;
    QTest::newRow("no timer") << 0 << 0 << QByteArray("Q\r\n") << 0 << QByteArray("\x06") << 0 << 2500 << 0;
}

void TstModuleSim::latencyTimerHoldsOutput()
{
    QFETCH(int, timerMs);
    QFETCH(int, pace);
    QFETCH(QByteArray, command);
    QFETCH(int, burst);
    QFETCH(QByteArray, first);
    QFETCH(int, firstMinMs);
    QFETCH(int, firstMaxMs);
    QFETCH(int, restMinMs);

    ModuleSim sim;
    sim.setLatencyTimerMs(timerMs);
    sim.setPaceBaud(pace);
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QVERIFY(line.isOpen());
    QElapsedTimer t;
    t.start();
    // A row uses either a burst or a command; a burst of 0 selects the command.
    if (burst > 0)
        sim.sendBurst(size_t(burst));
    else
        QVERIFY(line.write(command));
    // The limit grows with the timer, so that bytes held for a full run are not taken for missing.
    QCOMPARE(line.read(first.size(), kAnswerMs + timerMs), first);
    const qint64 firstAt = t.elapsed();
    QVERIFY2(firstAt >= firstMinMs, qPrintable(QString::number(firstAt)));
    if (firstMaxMs >= 0)
        QVERIFY2(firstAt < firstMaxMs, qPrintable(QString::number(firstAt)));

    // For a command row this is negative (0 - 1 for a lone 06h) and for 62 bytes it is 0; only the
    // burst of 70 leaves a rest, of 8.
    const int rest = burst - int(first.size());
    if (rest > 0) {
        const QByteArray more = line.read(rest, kAnswerMs + timerMs);
        const qint64 restAt = t.elapsed();
        // The rest must carry on where the first part stopped: offset 62 is the eleventh letter of
        // the third alphabet, so "KLMNOPQR".
        QCOMPARE(more, QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ").repeated(3).mid(first.size(), rest));
        QVERIFY2(restAt >= restMinMs, qPrintable(QString::number(restAt)));
    }
    QCOMPARE(line.readFor(kQuietMs), QByteArray());
    qInfo("timer %d ms, pace %d: first part after %lld ms", timerMs, pace, firstAt);
}

// Bytes the adapter still holds are not out yet: waitOutputDone() waits for the timer too.
void TstModuleSim::heldOutputIsOutputNotDone()
{
    ModuleSim sim;
    sim.setLatencyTimerMs(400);
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QVERIFY(line.isOpen());
    QElapsedTimer t;
    t.start();
    // Three bytes are too few to fill a packet, so only the timer can release them.
    sim.sendRaw(toBytes("abc"));
    // The wait returns before anything has been read from the slave, so output counts as done once
    // it has left the adapter, not when the program has taken it.
    QVERIFY(sim.waitOutputDone(kAnswerMs));
    QVERIFY2(t.elapsed() >= 390, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(line.read(3, kAnswerMs), QByteArray("abc"));

    // A hang-up drops what is held instead of leaving it waiting.
    sim.sendRaw(toBytes("def"));
    sim.hangUp();
    QVERIFY(sim.waitOutputDone(kAnswerMs));
    QVERIFY(line.waitHangUp(kAnswerMs) & POLLHUP);
}

void TstModuleSim::burstAndCommandsDoNotDeadlock()
{
    // A burst far larger than the pty holds, while the program keeps sending: the answer to the
    // command comes after the whole burst, and nothing is lost on either side.
    ModuleSim sim;
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    constexpr int kBurst = 300000;
    // Nothing of the burst is read until all 20 commands have been written, so the module has to
    // cope with blocked output and waiting input at the same time.
    sim.sendBurst(kBurst);
    for (int k = 1; k <= 20; ++k)
        QVERIFY(line.write(QByteArray("KC:") + QByteArray::number(k).rightJustified(2, '0') + ",x\r\n"));
    // Each command adds one 06h, so exactly 20 bytes follow the burst.
    const QByteArray got = line.read(kBurst + 20, 20000);
    QCOMPARE(got.size(), qsizetype(kBurst + 20));
    // A sample every 997 bytes is enough to find lost or repeated bytes. As 997 % 26 is 9, which
    // shares no factor with 26, the samples run through the whole alphabet; the one at 997 must be
    // J.
    for (int i = 0; i < kBurst; i += 997)
        QCOMPARE(got[i], char('A' + i % 26));
    QCOMPARE(got.mid(kBurst), QByteArray(20, '\x06'));
    QCOMPARE(sim.commandCount(), 20);
}

void TstModuleSim::noiseIsRepeatableBySeed()
{
    // Each call builds a new simulator, so only the seed can make a difference. The lambda returns
    // a value and cannot hold QVERIFY, which returns without one; a failed start shows up as a
    // wrong size below.
    auto noise = [](uint32_t seed) {
        ModuleSim sim;
        sim.start();
        SlaveLine line(sim.slavePath());
        sim.sendNoise(5000, seed);
        const QByteArray got = line.read(5000, kAnswerMs);
        return got + line.readFor(20); // and nothing after them
    };
    const QByteArray a = noise(7);
    QCOMPARE(a.size(), qsizetype(5000));
    QCOMPARE(noise(7), a);
    QVERIFY(noise(8) != a);
    // The seed is fixed, so this gives the same result on each run.
    QVERIFY(a.count('\x06') > 0 && a.count('\0') > 0); // any byte value, control bytes included
}

// sendRaw() adds nothing to the bytes it is given, neither delimiter nor header; the silence after
// "ABC" shows it.
void TstModuleSim::rawBytesWithoutDelimiter()
{
    ModuleSim sim;
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    sim.sendRaw(toBytes("ABC"));
    QCOMPARE(line.read(3, kAnswerMs), QByteArray("ABC"));
    QCOMPARE(line.readFor(kQuietMs), QByteArray());
    QVERIFY(sim.waitOutputDone(kAnswerMs));
}

void TstModuleSim::checkMode_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QList<int>>("rejected");
    QTest::addColumn<QList<int>>("nakAt");

    // The longest conversation the check allows without starting over: two header commands, all 70
    // keys and Quit, 73 commands in all, each answered with 06h.
    QStringList full{"MK:7500", "ID:0C00"};
    // The key number is padded to two digits, because "KC:1" would be rejected.
    for (int k = 1; k <= 70; ++k)
        full << QString("KC:%1,code%2").arg(k, 2, 10, QChar('0')).arg(k);
    full << "Quit";
    QTest::newRow("whole conversation") << full << QString(full.size(), 'A') << QList<int>{} << QList<int>{};
    // Commands 1, 3, 5 and 6 fail: a short MK value, a key before 01, an empty code and an unknown
    // word. Command 4 passes because the refused 02 left the sequence at its start.
    QTest::newRow("rejects") << QStringList{"MK:75", "ID:0C00", "KC:02,a", "KC:01,a", "KC:02,", "hello", "Q"}
                             << "NANANNA" << QList<int>{1, 3, 5, 6} << QList<int>{};
    // A command told to fail fails although it is valid, and is not counted as rejected.
    QTest::newRow("NAK at k in check mode")
        << QStringList{"KC:01,a", "KC:02,a"} << "AN" << QList<int>{} << QList<int>{2};
}

void TstModuleSim::checkMode()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, answers);
    QFETCH(QList<int>, rejected);
    QFETCH(QList<int>, nakAt);

    ModuleSim sim;
    sim.setCheckMode(true);
    // Forced NAKs and check mode are active together, so both causes of a 15h can be told apart by
    // what rejected() lists.
    sim.setNakAt(std::set<int>(nakAt.begin(), nakAt.end()));
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QString got;
    for (const QString& c : commands) {
        QVERIFY(line.write(c.toLatin1() + "\r\n"));
        QByteArray a = line.read(1, kAnswerMs);
        // An accepted Quit sends a line after its 06h. It is read here, or its first byte would be
        // taken for the answer to the next command.
        if (c == "Quit" && a == "\x06")
            QCOMPARE(line.read(6, kAnswerMs), QByteArray("Quit\r\n"));
        got += a == "\x06" ? 'A' : a == "\x15" ? 'N' : '?';
    }
    QCOMPARE(got, answers);
    QList<int> gotRejected;
    for (const Rejection& r : sim.rejected()) {
        gotRejected << r.command;
        // Command numbers start at 1, list indices at 0. The recorded payload must be the command
        // without its delimiter.
        QCOMPARE(QString::fromStdString(r.payload), commands[r.command - 1]);
        QVERIFY(!r.reason.empty());
    }
    QCOMPARE(gotRejected, rejected);
}

void TstModuleSim::checkModeWantsHeader()
{
    ModuleSim sim;
    sim.setCheckMode(true);
    sim.setCommandFormat("STX", "ETX");
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QVERIFY(line.write("\x02KC:01,a\x03"));
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    // 02 is the key due after 01 and its form is right, so the missing STX is the only possible
    // cause of the 15h. The frame is still cut at its ETX and counted as command 2.
    QVERIFY(line.write("KC:02,a\x03"));
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x15"));
    QCOMPARE(sim.rejected().size(), size_t(1));
    QCOMPARE(sim.rejected()[0].command, 2);
}

void TstModuleSim::waitForCommandsTimesOut()
{
    ModuleSim sim;
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    QElapsedTimer t;
    t.start();
    // With nothing sent the wait must use up its time and return false; 90 ms instead of 100
    // allows for clock rounding.
    QVERIFY(!sim.waitForCommands(1, 100));
    QVERIFY(t.elapsed() >= 90);
    // Two commands in a single write count as two, and the wait returns once the count is reached.
    QVERIFY(line.write("Q\r\nQ\r\n"));
    QVERIFY(sim.waitForCommands(2, kAnswerMs));
}

void TstModuleSim::stopInterruptsPacedOutput()
{
    ModuleSim sim;
    sim.setPaceBaud(300); // 1000 bytes would take 33 s
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    sim.sendBurst(1000);
    // One byte is read first, so that the burst is known to be under way when stop() is called.
    QCOMPARE(line.read(1, kAnswerMs).size(), qsizetype(1));
    QElapsedTimer t;
    t.start();
    sim.stop();
    // At 300 baud the rest of the burst would take over 30 s, so a stop within 5 s shows that it
    // was abandoned, not sent.
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!sim.running());
}

// Follows one directory entry through a normal end, a dangling end and a takeover by a second
// simulator. The checks need both is_symlink(), which looks at the entry itself, and exists(),
// which follows it to its target.
void TstModuleSim::linksAsComName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only the path is formed here; linkAs() has to create the directory.
    const std::string ports = dir.filePath("ports").toStdString();
    const std::string link = ports + "/COM3";
    {
        ModuleSim sim;
        QVERIFY(sim.linkAs(ports, "COM3"));
        QCOMPARE(std::filesystem::read_symlink(link).string(), sim.slavePath());
        QVERIFY(sim.start());
        // Opened through the link, as a program that knows the port only by its COM name would do
        // it.
        SlaveLine line(link);
        QVERIFY(line.isOpen());
        QVERIFY(line.write("Q\r\n"));
        QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    }
    // Without leaveLinkDangling() the link goes away together with its simulator.
    QVERIFY(!std::filesystem::is_symlink(link));

    // The program's way out: the entry stays, pointing at a path that never names a device.
    std::string slave;
    {
        ModuleSim sim;
        // Copied out of the block because the path is compared after the simulator is gone.
        slave = sim.slavePath();
        QVERIFY(sim.linkAs(ports, "COM3"));
        QVERIFY(sim.leaveLinkDangling());
    }
    QVERIFY(std::filesystem::is_symlink(link));
    QCOMPARE(std::filesystem::read_symlink(link).string(), slave + " (ended)");
    QVERIFY(!std::filesystem::exists(link));

    // A link another simulator has made since is not ours to touch.
    {
        ModuleSim sim;
        ModuleSim other;
        // The dangling entry from the block above is still there, so linkAs() must replace it,
        // just as the next call replaces this one.
        QVERIFY(sim.linkAs(ports, "COM3"));
        QVERIFY(other.linkAs(ports, "COM3"));
        // The link now names the other slave, so the request is refused and the entry stays as it
        // was.
        QVERIFY(!sim.leaveLinkDangling());
        QCOMPARE(std::filesystem::read_symlink(link).string(), other.slavePath());
        QVERIFY(other.leaveLinkDangling());
    }
    // The first simulator has also been destroyed by now, and it has not removed the entry that
    // the other one left.
    QVERIFY(std::filesystem::is_symlink(link) && !std::filesystem::exists(link));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(ports))
        ++entries;
    QCOMPARE(entries, 1); // no temporary entry left beside it
}

void TstModuleSim::idleCostsNoCpu()
{
    // An idle simulator waits in poll(): over 500 ms it must use a small part of that time, also
    // with half a frame pending and while the no-delimiter gap is unarmed.
    ModuleSim sim;
    QVERIFY(sim.start());
    SlaveLine line(sim.slavePath());
    // Four bytes without a delimiter leave the module with a pending frame that nothing will
    // finish.
    QVERIFY(line.write("KC:0"));
    QVERIFY(sim.waitOutputDone(kAnswerMs));
    // Taken after the write, so that handling these bytes is mostly left out of the measurement.
    const double before = cpuSeconds();
    QElapsedTimer t;
    t.start();
    QCOMPARE(line.readFor(500), QByteArray());
    const double used = cpuSeconds() - before;
    qInfo("CPU over %lld ms idle: %.1f ms", t.elapsed(), used * 1000);
    // 0.1 s is a fifth of the 500 ms. A loop that spun instead of waiting would use close to all
    // of it.
    QVERIFY2(used < 0.1, qPrintable(QString::number(used)));
}

QTEST_GUILESS_MAIN(TstModuleSim)
#include "tst_modulesim.moc"
