// The modulesim program as the demo runs it: a process that links COMn in the port-link folder,
// announces itself, answers and logs each command, and on SIGTERM, SIGINT or SIGHUP leaves its
// link dangling, so the name does not fall back to the built-in map's real serial port.

#include "PortNames.h"
#include "SlaveLine.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <sys/types.h>

namespace {

// Upper limit for one wait, not a pause: the QTRY and waitForFinished calls return as soon as
// their condition holds. It has to stay well above the 300 passed as an option delay below.
constexpr int kAnswerMs = 3000;

} // namespace

// Each test starts a process of its own, and those that link a port use a fresh temporary folder,
// so no link or log carries over from one test to the next.
class TstProgram : public QObject
{
    Q_OBJECT

private slots:
    void conversationAndLog();
    void hangsUpAtCommand();
    void leavesLinkDangling_data();
    void leavesLinkDangling();
    void holdsRepliesForLatencyTimer();
    void rejectsBadOption();
};

void TstProgram::conversationAndLog()
{
    // Declared before the process, so destroyed after it: when a check fails and returns early,
    // QProcess kills the program before its folder is removed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ports = dir.filePath("ports");
    const std::string link = (ports + "/COM7").toStdString();
    QProcess proc;
    // The delayed announcement leaves time to find the link and open the line before the text is
    // sent.
    proc.start(MODULESIM_EXE, {"--port-dir", ports, "--com", "COM7", "--announce", "KX-QB",
                               "--announce-after", "300", "--check"});
    QVERIFY(proc.waitForStarted());
    // A started process has not necessarily made its link yet, so the link is polled for before
    // the line is opened.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::is_symlink(link), kAnswerMs);

    SlaveLine line(link);
    QVERIFY(line.isOpen());
    const QByteArray announce("KX-QB REGIST MODE\r\n");
    // Takes the whole announcement off the line, so that the one-byte reads below get the answers
    // to the commands.
    QCOMPARE(line.read(announce.size(), kAnswerMs), announce);

    QVERIFY(line.write("KC:02,x\r\n")); // out of order: the check NAKs it
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x15"));
    // The refused 02 did not advance the expected key, so 01 is still the one accepted here.
    QVERIFY(line.write("KC:01,\xB1\x01\r\n")); // ｱ in CP932 and a control byte
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    QVERIFY(line.write("Quit\r\n"));
    // Seven bytes: one for the ACK, then the six of Quit with its CR and LF.
    QCOMPARE(line.read(7, kAnswerMs), QByteArray("\x06Quit\r\n"));

    proc.terminate();
    QVERIFY(proc.waitForFinished(kAnswerMs));
    // A process killed by the signal would report CrashExit; a normal exit with code 0 shows that
    // the program handled SIGTERM itself.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);

    // The log is UTF-8 although the line carries CP932: byte B1h is logged as ｱ, and the control
    // byte 01h as its hex value.
    const QString out = QString::fromUtf8(proc.readAllStandardOutput());
    QVERIFY2(out.contains("modulesim: slave /dev/pts/"), qPrintable(out));
    QVERIFY2(out.contains("#1 KC:02,x  -> NAK (key 02 out of order (expected 01))"), qPrintable(out));
    QVERIFY2(out.contains(QString::fromUtf8("#2 KC:01,ｱ 01h  -> ACK")), qPrintable(out));
    QVERIFY2(out.contains("#3 Quit  -> ACK+Quit"), qPrintable(out));
}

void TstProgram::hangsUpAtCommand()
{
    QTemporaryDir dir;
    const QString ports = dir.filePath("ports");
    const std::string link = (ports + "/COM3").toStdString();
    QProcess proc;
    // No --com is given, so the link is COM3. The two options count commands from 1: the first
    // gets a NAK, the second a hang-up.
    proc.start(MODULESIM_EXE, {"--port-dir", ports, "--hangup-at", "2", "--nak-at", "1", "--quiet"});
    QVERIFY(proc.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::is_symlink(link), kAnswerMs);
    SlaveLine line(link);
    QVERIFY(line.isOpen());
    QVERIFY(line.write("Q\r\n"));
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x15"));
    QVERIFY(line.write("Q\r\n"));
    // Masked because poll may report other bits together with POLLHUP.
    QVERIFY(line.waitHangUp(kAnswerMs) & POLLHUP);
    // The program outlives the hang-up and still has to be told to end.
    proc.terminate();
    QVERIFY(proc.waitForFinished(kAnswerMs));
    QCOMPARE(proc.exitCode(), 0);
    const QByteArray out = proc.readAllStandardOutput();
    QVERIFY2(out.contains("modulesim: linked as") && !out.contains("#1"), out.constData()); // --quiet
}

void TstProgram::leavesLinkDangling_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<bool>("replaced"); // another program has put a link of its own there since
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    // Same signal as the first row, so only the replaced link can account for a different result.
    QTest::newRow("link replaced meanwhile") << int(SIGTERM) << true;
}

void TstProgram::leavesLinkDangling()
{
    QFETCH(int, signo);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ports = dir.filePath("ports");
    const std::string link = (ports + "/COM3").toStdString();
    QProcess proc;
    proc.start(MODULESIM_EXE, {"--port-dir", ports, "--quiet"});
    QVERIFY(proc.waitForStarted());
    // Unlike is_symlink, exists follows the link, so this waits until the terminal behind it can
    // be reached.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(link), kAnswerMs);
    const std::string slave = std::filesystem::read_symlink(link).string();
    QVERIFY(slave.rfind("/dev/pts/", 0) == 0);
    // Nothing is created at this path, so the replacement link dangles too and the checks after
    // the exit hold for every row.
    const std::string theirs = dir.filePath("theirs").toStdString();
    if (replaced) {
        // create_symlink fails on an existing name, so the program's link has to go first.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(theirs, link);
    }

    // QProcess::terminate sends only SIGTERM, so the row's signal goes out through kill.
    QVERIFY(::kill(pid_t(proc.processId()), signo) == 0);
    QVERIFY(proc.waitForFinished(kAnswerMs));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
    QVERIFY(std::filesystem::is_symlink(link));
    // Following the link must fail while the entry itself is still there: together the two checks
    // mean a dangling link.
    QVERIFY(!std::filesystem::exists(link));
    // A link to /dev/pts/5 becomes "/dev/pts/5 (ended)", so a later terminal that is given number
    // 5 is not reached through it.
    QCOMPARE(std::filesystem::read_symlink(link).string(), replaced ? theirs : slave + " (ended)");
    const QByteArray err = proc.readAllStandardError();
    QCOMPARE(err.contains("left as it is"), replaced);

    // COM3 keeps naming the entry, which names no device; without it the name would stand for
    // /dev/ttyS2. Only resolved here, never opened.
    qputenv("KEYREG_PORT_DIR", QFile::encodeName(ports));
    const std::string device = platform::resolvePortDevice("COM3");
    // Unset before the comparison, because a failing QCOMPARE returns at once and would leave the
    // variable set for later tests.
    qunsetenv("KEYREG_PORT_DIR");
    QCOMPARE(device, link);
}

void TstProgram::holdsRepliesForLatencyTimer()
{
    QTemporaryDir dir;
    const QString ports = dir.filePath("ports");
    const std::string link = (ports + "/COM3").toStdString();
    QProcess proc;
    proc.start(MODULESIM_EXE, {"--port-dir", ports, "--latency-timer", "300", "--quiet"});
    QVERIFY(proc.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(link), kAnswerMs);
    SlaveLine line(link);
    QVERIFY(line.isOpen());
    QElapsedTimer t;
    // Started before the write, so the measured time covers the whole exchange.
    t.start();
    QVERIFY(line.write("Q\r\n"));
    QCOMPARE(line.read(1, kAnswerMs), QByteArray("\x06"));
    // Ten milliseconds under the 300 asked for, as slack for timer rounding.
    QVERIFY2(t.elapsed() >= 290, qPrintable(QString::number(t.elapsed())));
    proc.terminate();
    QVERIFY(proc.waitForFinished(kAnswerMs));
    QCOMPARE(proc.exitCode(), 0);
}

void TstProgram::rejectsBadOption()
{
    QProcess proc;
    proc.start(MODULESIM_EXE, {"--pace", "fast"});
    // No signal is sent: the program has to end by itself on the unusable value.
    QVERIFY(proc.waitForFinished(kAnswerMs));
    QCOMPARE(proc.exitCode(), 2);
    QVERIFY(proc.readAllStandardError().contains("bad number for --pace"));
}

QTEST_GUILESS_MAIN(TstProgram)
#include "tst_program.moc"
