// keyreg --register … --each with several ports or a port pattern, as a process against several
// simulated modules at once: every healthy module is registered byte for byte as a module alone
// is, whatever one faulty port does (NAK, silence, hang-up, busy, its process killed); the
// output is whole lines with one summary per port and in all; patterns serve ports present at
// start and made later; one Ctrl+C ends every port after its module, a second stops them.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "BatchProcess.h"
#include "CodePage.h"
#include "PortHolder.h"

using namespace batchtest;

namespace {

// The process serving name under the station: a child of stationPid whose command line holds
// "--port name".
pid_t portProcess(pid_t stationPid, const QString& name)
{
    // Arguments in /proc/<pid>/cmdline each end with a NUL byte, so the text looked for holds the
    // one after "--port" and the one after the name. Without the last one a search for COM1 would
    // also find the process of COM10.
    const QByteArray wanted = QByteArrayLiteral("--port") + '\0' + name.toUtf8() + '\0';
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process can end between the listing of /proc and this open; it is passed over like one
        // that does not match.
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // The command name stands in parentheses as the second field of stat and may itself hold
        // spaces or parentheses, so the split starts after the last one. From "812 (keyreg) S 790
        // ..." the fields become "S", "790", ...: index 1 is the parent's pid.
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == stationPid && cmdline.readAll().contains(wanted))
            return pid;
    }
    // Callers test the sign: a pid above 0 is a process found, and the wait for a port's process
    // to end polls until this -1 comes.
    return -1;
}

// True while pid runs (a zombie no longer does).
bool running(pid_t pid)
{
    // Once the parent has collected an ended process its /proc entry is gone, so a failed open
    // means that it no longer runs.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    // A killed process keeps its entry as a zombie until its parent collects it. The state letter
    // is the first character after the closing parenthesis and a space.
    return !s.mid(s.lastIndexOf(')') + 2).startsWith('Z');
}

// Every line the station prints on standard output has one of these shapes.
bool wholeOutputLine(const QString& line)
{
    // The anchors enclose all the alternatives, so a line with a piece of another port's line
    // before or after it does not match. "COM10 /dev/pts/4: success, 812 ms" fits the first shape,
    // "COM10: registered 1, failed 0" the third. Being static, the expression is built once.
    static const QRegularExpression shapes(QStringLiteral(
        "^(\\S+ \\S+: (success|failed at key \\d+|port lost at key \\d+|stopped by closing|"
        "no acknowledgement of the header), \\d+ ms|\\S+: failed, its process .* during the registration|"
        "\\S+: registered \\d+, failed \\d+|registered \\d+, failed \\d+)$"));
    return shapes.match(line).hasMatch();
}

// Adds to the batch fixture a table and several simulated modules at once. As members of the
// derived struct the modules are destroyed before the station's process object in the base.
struct StationFixture : BatchFixture {
    QString table;
    // Keyed by the port as it is given to --port; a port plugged in again takes over its entry.
    std::map<QString, std::unique_ptr<modulesim::ModuleSim>> modules;

    StationFixture()
    {
        // The line ending written to the settings is the one plug() gives the simulated modules;
        // the two have to be changed together.
        writeSettings("無し", "CRLF");
        table = writeTable(tableFile(0, false, QString(), QString()));
    }
    modulesim::ModuleSim& plug(const QString& name)
    {
        // Plugging in under a name already used replaces the module there and destroys the old
        // one. References from an earlier call for that name are then dangling, so look the module
        // up again.
        modules[name] = plugIn(*this, "", "CRLF", name);
        return *modules[name];
    }
    QStringList lines() { return stdoutLines(); }
    QString err() const { return QString::fromUtf8(proc.standardError()); }
    bool waitForErr(const QString& text, int count = 1, int timeoutMs = 20000)
    {
        // The count runs over the whole text err() returns, so a message that is already there
        // satisfies the wait at once, and a repeated one needs a higher count.
        return proc.waitUntil([&] { return err().count(text) >= count; }, timeoutMs);
    }
    bool waitForOut(const QString& text, int timeoutMs = 20000)
    {
        return proc.waitUntil([&] { return QString::fromUtf8(proc.standardOutput()).contains(text); },
                              timeoutMs);
    }
    // Waits until the module on port has received n frames, reading the station's output.
    bool waitForModule(const QString& port, int n, int timeoutMs = 30000)
    {
        // The module is looked up at each check, so one that was replaced is counted from its own
        // start. The port must have been plugged in before: operator[] would add an empty pointer
        // for an unknown name, and this would dereference it.
        return proc.waitUntil([&] { return modules[port]->commandCount() >= n; }, timeoutMs);
    }
    // Gives the path of the module plugged in now. After a module is replaced, ask again, because
    // the new one may have another path.
    QString device(const QString& name) { return QString::fromStdString(modules[name]->slavePath()); }
};

}  // namespace

// Qt Test runs initTestCase() before the other slots, and none of them runs if it fails, so
// m_alone is filled when they compare with it. Each test builds its own StationFixture, so no
// process or module passes from one to the next.
class TestStation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void faultOnOnePortLeavesTheOthersByteExact_data();
    void faultOnOnePortLeavesTheOthersByteExact();
    void patternServesPortsPresentAndLater_data();
    void patternServesPortsPresentAndLater();
    void interruptReachesEveryPort_data();
    void interruptReachesEveryPort();
    void withoutEachEveryPortRegistersOneModule();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void killedStationLeavesNoPortBehind();

private:
    std::vector<modulesim::Bytes> m_alone;  // what one module alone receives from the one-port path
};

void TestStation::initTestCase()
{
    StationFixture f;
    auto& sim = f.plug(QStringLiteral("COM3"));
    f.start({QStringLiteral("--register"), f.table, QStringLiteral("--port"), QStringLiteral("COM3")});
    // Without --each the process ends by itself after one module, so no signal is needed here.
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), 0);
    // The process can be gone before the simulated module has read the last line sent to it, and a
    // copy of the frames taken too early would be one short.
    QTest::qWait(100);
    m_alone = sim.frames();
    // The 71 in the waits of the later tests is this count; a table with another number of keys
    // changes them all.
    QCOMPARE(int(m_alone.size()), 71);  // 70 key codes and "Quit"
}

void TestStation::faultOnOnePortLeavesTheOthersByteExact_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    // These two are the numbers in the faulty port's own summary line. A busy port never began a
    // registration and has 0 and 0; the killed one has 1 and 1, its broken attempt and the module
    // registered afterwards. One failure is enough for exit code 1, even when a later attempt
    // succeeds.
    QTest::addColumn<int>("faultyRegistered");
    QTest::addColumn<int>("faultyFailed");
    // The test puts the device path in place of %1, as it is known only when the module is plugged
    // in. The rows without a %1 are left as they are by that.
    QTest::addColumn<QString>("faultySays");  // on standard output, or on standard error
    QTest::newRow("NAK at key 35") << "nak" << 1 << 0 << 1 << "COM13 %1: failed at key 35, ";
    QTest::newRow("silent at key 10") << "silent" << 1 << 0 << 1 << "COM13 %1: failed at key 10, ";
    QTest::newRow("hang-up at key 10") << "hangup" << 1 << 0 << 1 << "COM13 %1: port lost at key 10, ";
    QTest::newRow("busy") << "busy" << 0 << 0 << 0 << "keyreg: waiting for COM13 (in use by sleep (pid";
    // Started again, the port's process registers the module when it announces anew.
    QTest::newRow("process killed") << "kill" << 1 << 1 << 1
                                    << "COM13: failed, its process was killed by signal 9 (Killed) during "
                                       "the registration";
}

void TestStation::faultOnOnePortLeavesTheOthersByteExact()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(int, faultyRegistered);
    QFETCH(int, faultyFailed);
    QFETCH(QString, faultySays);
    StationFixture f;
    const QStringList healthy{QStringLiteral("COM10"), QStringLiteral("COM11"), QStringLiteral("COM12")};
    const QString faultyName = QStringLiteral("COM13");
    for (const QString& name : healthy)
        f.plug(name).setReplyDelayMs(2);
    // Valid only until the module is plugged in again in the "kill" case; after that the code goes
    // through f.modules.
    modulesim::ModuleSim* faulty = &f.plug(faultyName);
    std::unique_ptr<PortHolder> holder;
    if (fault == QLatin1String("nak"))
        faulty->setNakAt({35});
    else if (fault == QLatin1String("silent"))
        faulty->setSilentAt({10});
    else if (fault == QLatin1String("hangup"))
        faulty->setHangUpAt(10);
    else if (fault == QLatin1String("kill"))
        faulty->setReplyDelayMs(20);  // a run long enough to be killed in
    if (fault == QLatin1String("busy")) {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC
        // keeps this descriptor from being inherited by programs started later, which would then
        // hold the port too.
        const int held = ::open(faulty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(held >= 0);
        // The holder has to keep the port open on its own, since the test closes its descriptor
        // right after. This comes before the station starts, so the port is busy from its first
        // try.
        holder = std::make_unique<PortHolder>(held);
        ::close(held);
        QVERIFY(holder->ok());
    }
    // COM13 comes last on the command line, which also makes it the last port in the summary
    // compared below.
    f.start({QStringLiteral("--register"), f.table, QStringLiteral("--each"), QStringLiteral("--port"),
             QStringLiteral("COM10"), QStringLiteral("--port"), QStringLiteral("COM11"),
             QStringLiteral("--port"), QStringLiteral("COM12"), QStringLiteral("--port"), faultyName});

    if (fault == QLatin1String("kill")) {
        // With 5 of 71 frames in and 20 ms for each reply, more than a second of the registration
        // is left, so the kill falls in the middle of it.
        QVERIFY(f.waitForModule(faultyName, 5));
        // Only the port's process is killed; the station itself has to notice, report it and start
        // another.
        const pid_t child = portProcess(f.proc.pid(), faultyName);
        QVERIFY(child > 0);
        ::kill(child, SIGKILL);
        QVERIFY2(f.waitForErr(QStringLiteral("keyreg: COM13: its process was killed by signal 9 (Killed); "
                                             "starting it again in 1 s")),
                 qPrintable(f.err()));
        // The module half registered is plugged in again: the new process registers it.
        unplug(f, f.modules[faultyName], faultyName);
        // The new simulated module counts from 0 and has no reply delay, so the 71 frames awaited
        // next all come from the restarted process.
        f.plug(faultyName);
        QVERIFY2(f.waitForModule(faultyName, 71), qPrintable(f.err()));
    }
    for (const QString& name : healthy)
        QVERIFY2(f.waitForModule(name, 71), qPrintable(name + f.err()));
    // A busy port has no outcome, only a message that it waits, so its text is looked for on
    // standard error. The other faults end in an outcome line on standard output.
    if (fault == QLatin1String("busy"))
        QVERIFY2(f.waitForErr(faultySays), qPrintable(f.err()));
    else
        QVERIFY2(f.waitForOut(faultySays.replace(QStringLiteral("%1"), f.device(faultyName))),
                 f.proc.standardOutput().constData());
    // A module that has all its frames does not yet mean that its outcome is printed, so each line
    // is awaited before the interrupt.
    for (const QString& name : healthy)
        QVERIFY(f.waitForOut(QStringLiteral("%1 %2: success, ").arg(name, f.device(name))));
    QTest::qWait(100);  // the modules' "Quit" lines
    ::kill(f.proc.pid(), SIGINT);
    // With --each the station goes on waiting for further modules, so it ends only through the
    // signal just sent.
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), exitCode);

    for (const QString& name : healthy) {
        const std::vector<modulesim::Bytes> frames = f.modules[name]->frames();
        // Equal sizes are checked first, which keeps the index into m_alone in range in the loop.
        QCOMPARE(int(frames.size()), int(m_alone.size()));
        for (size_t i = 0; i < frames.size(); ++i)
            QVERIFY2(frames[i] == m_alone[i],
                     qPrintable(QStringLiteral("%1: frame %2 differs").arg(name).arg(i)));
    }
    // The restarted process sends the whole table from its first key, not from where the killed
    // one broke off.
    if (fault == QLatin1String("kill"))
        QVERIFY(f.modules[faultyName]->frames() == m_alone);

    const QStringList out = f.lines();
    for (const QString& line : out)
        QVERIFY2(wholeOutputLine(line), qPrintable(line));
    for (const QString& name : healthy) {
        const QString success = QStringLiteral("%1 %2: success, ").arg(name, f.device(name));
        QCOMPARE(out.filter(success).size(), 1);
    }
    // The last five lines are one for each of the four ports, in command-line order, and the
    // total.
    const QStringList summary = out.mid(out.size() - 5);
    QCOMPARE(
        summary,
        (QStringList{
            QStringLiteral("COM10: registered 1, failed 0"), QStringLiteral("COM11: registered 1, failed 0"),
            QStringLiteral("COM12: registered 1, failed 0"),
            QStringLiteral("COM13: registered %1, failed %2").arg(faultyRegistered).arg(faultyFailed),
            QStringLiteral("registered %1, failed %2").arg(3 + faultyRegistered).arg(faultyFailed)}));
    // Five summary lines, three healthy outcomes and those of the faulty port: 8 for "busy", 9 for
    // the NAK row, 10 for "process killed", where the broken attempt has a line as well.
    QCOMPARE(out.size(), 5 + 3 + faultyRegistered + faultyFailed);
    for (const QString& line : f.err().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(QStringLiteral("keyreg: ")), qPrintable(line));

    // One log, one line per module that ran to its outcome, each naming its port and device.
    const QStringList log = logLines(f.logPath());
    // The first line is the heading. The NAK row gives 1 + 3 + 0 + 1 = 5. A killed process writes
    // no line for its broken attempt, so "kill" gives 1 + 3 + 1 + 0 = 5.
    QCOMPARE(log.size(), 1 + 3 + faultyRegistered + (fault == QLatin1String("kill") ? 0 : faultyFailed));
    QStringList successes;
    for (qsizetype i = 1; i < log.size(); ++i) {
        const QStringList fields = csvFields(log[i]);
        // Field 1 is the port, 2 its device and 6 the outcome. In the "kill" case the one line for
        // COM13 comes from the second process, so it names the device of the module plugged in
        // anew.
        QCOMPARE(fields.value(2), f.device(fields.value(1)));
        if (fields.value(6) == QLatin1String("success"))
            successes << fields.value(1);
    }
    // Lines are logged in the order the ports finish, which varies. Once sorted, a success of
    // COM13 stands after the three healthy names and falls outside the comparison.
    successes.sort();
    QCOMPARE(successes.mid(0, 3), healthy);
}

void TestStation::patternServesPortsPresentAndLater_data()
{
    QTest::addColumn<QString>("where");  // "links": the port-link folder, else a folder made later
    QTest::newRow("COM* in the port-link folder") << "links";
    QTest::newRow("a folder that appears later") << "by-path";
}

void TestStation::patternServesPortsPresentAndLater()
{
    QFETCH(QString, where);
    StationFixture f;
    const bool links = where == QLatin1String("links");
    const QString folder = f.dir.filePath(QStringLiteral("serial/by-path"));
    const QString first = links ? QStringLiteral("COM10") : folder + QStringLiteral("/pci-0:1.1");
    const QString later = links ? QStringLiteral("COM11") : folder + QStringLiteral("/pci-0:1.2");
    // Outside the port-link folder the module is set up by hand. It is started before its link is
    // made, so the device already exists when the station sees the entry.
    auto plugAt = [&](const QString& port) -> modulesim::ModuleSim& {
        if (links)
            return f.plug(port);
        auto sim = std::make_unique<modulesim::ModuleSim>();
        sim->setCommandFormat("", "CRLF");
        sim->setAnnounceSchedule(100, 300);
        sim->start();
        QDir().mkpath(folder);
        // Drops the folder and its slash: ".../by-path/pci-0:1.1" leaves "pci-0:1.1" as the link's
        // name.
        relink(folder, port.mid(folder.size() + 1), QString::fromStdString(sim->slavePath()));
        f.modules[port] = std::move(sim);
        return *f.modules[port];
    };
    // In the other row nothing is plugged in yet, and not even the folder exists when the station
    // starts.
    if (links)
        plugAt(first);
    f.start({QStringLiteral("--register"), f.table, QStringLiteral("--each"), QStringLiteral("--port"),
             links ? QStringLiteral("COM*") : folder + QStringLiteral("/*")});
    if (links) {
        QVERIFY2(f.waitForModule(first, 71), qPrintable(f.err()));
        // The fixture's dangling COM3 matches too: a port waiting for its module.
        QVERIFY2(f.waitForErr(QStringLiteral("keyreg: waiting for COM3 (")), qPrintable(f.err()));
    } else {
        QVERIFY2(f.waitForErr(QStringLiteral("keyreg: waiting for a port that matches %1/*\n").arg(folder)),
                 qPrintable(f.err()));
        plugAt(first);
        QVERIFY2(f.waitForModule(first, 71), qPrintable(f.err()));
    }
    plugAt(later);
    QVERIFY2(f.waitForModule(later, 71), qPrintable(f.err()));
    QVERIFY(f.waitForOut(later + (links ? QStringLiteral(" ") : QStringLiteral(": "))));
    QTest::qWait(100);
    if (!links) {
        // Its entry gone, a port's process ends; the others go on. Made anew, it is served again.
        QVERIFY(QFile::remove(first));
        // The entry is made anew only after the old process is gone, so the next registration must
        // come from a new one.
        QVERIFY(f.proc.waitUntil([&] { return portProcess(f.proc.pid(), first) < 0; }, 10000));
        QVERIFY(portProcess(f.proc.pid(), later) > 0);
        plugAt(first);
        QVERIFY2(f.waitForModule(first, 71), qPrintable(f.err()));
        // The outcomes are those of the first port, the later one and the first again.
        QVERIFY(f.proc.waitUntil([&] { return f.lines().size() == 3; }, 10000));
        QTest::qWait(100);
    }
    ::kill(f.proc.pid(), SIGINT);
    QVERIFY(f.proc.waitForFinished(20000));
    // A port that waited to the end without a module, as COM3 does in the "links" row, is no
    // failure.
    QCOMPARE(f.proc.exitCode(), 0);
    QVERIFY(f.modules[first]->frames() == m_alone);
    QVERIFY(f.modules[later]->frames() == m_alone);
    const QStringList out = f.lines();
    const int modules = links ? 2 : 3;
    // A name with a folder is opened as it is: it is its own device and is said once.
    const QStringList order = links ? QStringList{first, later} : QStringList{first, later, first};
    // The outcomes have a fixed order, because each module is plugged in only after the one before
    // it has received its 71 frames.
    for (int i = 0; i < modules; ++i) {
        const QString label = links ? order[i] + QLatin1Char(' ') + f.device(order[i]) : order[i];
        QVERIFY2(out.value(i).startsWith(label + QStringLiteral(": success, ")), qPrintable(out.join(u'|')));
    }
    // In the order they were first served: the entries there at start in sorted order, then
    // the later one.
    QStringList summary{QStringLiteral("%1: registered %2, failed 0").arg(first).arg(links ? 1 : 2)};
    // COM3 follows COM10, since the names are sorted as text and "1" comes before "3".
    if (links)
        summary << QStringLiteral("COM3: registered 0, failed 0");
    summary << QStringLiteral("%1: registered 1, failed 0").arg(later)
            << QStringLiteral("registered %1, failed 0").arg(modules);
    QCOMPARE(out.mid(modules), summary);
    QVERIFY2(!f.err().contains(QStringLiteral(".COM")), qPrintable(f.err()));  // a link being made is no port
}

void TestStation::interruptReachesEveryPort_data()
{
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("once: each port ends after its module") << 1 << 0;
    QTest::newRow("twice: each port stops at once") << 2 << 1;
}

void TestStation::interruptReachesEveryPort()
{
    QFETCH(int, signalCount);
    QFETCH(int, exitCode);
    StationFixture f;
    const QStringList names{QStringLiteral("COM10"), QStringLiteral("COM11")};
    // At 30 ms a reply the 70 keys take about 2 s, so the signals, also the second one 200 ms
    // later, arrive well within the run.
    for (const QString& name : names)
        f.plug(name).setReplyDelayMs(30);
    f.start({QStringLiteral("--register"), f.table, QStringLiteral("--each"), QStringLiteral("--port"),
             names[0], QStringLiteral("--port"), names[1]});
    for (const QString& name : names)
        QVERIFY(f.modules[name]->waitForCommands(5, 20000));
    // The signal goes to the station's process alone, unlike a Ctrl+C in a terminal, which reaches
    // the whole foreground group. The port processes hear of it only through the station.
    for (int i = 0; i < signalCount; ++i) {
        if (i > 0)
            QTest::qWait(200);  // a second Ctrl+C, not one signal sent twice
        ::kill(f.proc.pid(), SIGINT);
    }
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), exitCode);
    const QStringList out = f.lines();
    for (const QString& name : names) {
        // The space after the name selects the outcome line and leaves out the summary, where a
        // colon follows the name.
        const QStringList mine = out.filter(QRegularExpression(QStringLiteral("^%1 ").arg(name)));
        QCOMPARE(mine.size(), 1);
        if (signalCount == 1) {
            QVERIFY2(mine[0].contains(QStringLiteral(": success, ")), qPrintable(mine[0]));
            QVERIFY(f.modules[name]->frames() == m_alone);
        } else {
            QVERIFY2(mine[0].contains(QStringLiteral(": stopped by closing, ")), qPrintable(mine[0]));
            QVERIFY(f.modules[name]->commandCount() < 71);
        }
    }
    // A module stopped halfway counts as failed, hence the exit code 1 of that row.
    QCOMPARE(out.last(), signalCount == 1 ? QStringLiteral("registered 2, failed 0")
                                          : QStringLiteral("registered 0, failed 2"));
}

void TestStation::withoutEachEveryPortRegistersOneModule()
{
    StationFixture f;
    f.plug(QStringLiteral("COM10"));
    f.plug(QStringLiteral("COM11"));
    f.start({QStringLiteral("--register"), f.table, QStringLiteral("--port"), QStringLiteral("COM10"),
             QStringLiteral("--port"), QStringLiteral("COM11")});
    QVERIFY(f.proc.waitForFinished(30000));
    QCOMPARE(f.proc.exitCode(), 0);
    QStringList out = f.lines();
    // The two ports run side by side and may finish in either order.
    out.sort();
    // Two outcomes and nothing else: without --each there is no summary.
    QCOMPARE(out.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("COM1%1").arg(i);
        QVERIFY2(out[i].startsWith(QStringLiteral("%1 %2: success, ").arg(name, f.device(name))),
                 qPrintable(out[i]));
        QVERIFY(f.modules[name]->frames() == m_alone);
    }
}

void TestStation::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<bool>("each");
    QTest::addColumn<QByteArray>("table");  // empty: a good one
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // Exit code 2 goes with the rows whose port arguments are refused, 1 with the row whose table
    // file cannot be used.
    QTest::newRow("a pattern without --each") << QStringList{"COM10", "COM*"} << false << QByteArray() << 2
                                              << "a port pattern (COM*) goes with --each";
    QTest::newRow("a wildcard in a folder") << QStringList{"/dev/*/x"} << true << QByteArray() << 2
                                            << "wildcards go in the last part of a port pattern only";
    QTest::newRow("one name that is no port") << QStringList{"COM10", "FOO"} << true << QByteArray() << 2
                                              << "keyreg: FOO: No such device: the name stands for no port";
    QTest::newRow("no table, said once")
        << QStringList{"COM10", "COM11", "COM1*"} << true << QByteArray("root:x:0:0:root:/root:/bin/bash\n")
        << 1 << "holds no key-code table";
}

void TestStation::refusedBeforeAnythingIsSent()
{
    QFETCH(QStringList, ports);
    QFETCH(bool, each);
    QFETCH(QByteArray, table);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    StationFixture f;
    if (!table.isEmpty())
        f.table = f.writeTable(table);
    // COM10 is plugged in and ready in all rows, so zero commands there shows that the refusal
    // came before any sending, not that no module was present.
    modulesim::ModuleSim& sim = f.plug(QStringLiteral("COM10"));
    f.plug(QStringLiteral("COM11"));
    QStringList args{QStringLiteral("--register"), f.table};
    if (each)
        args << QStringLiteral("--each");
    for (const QString& port : ports)
        args << QStringLiteral("--port") << port;
    f.start(args);
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), exitCode);
    // Exactly once, although several ports are named: the error must not be repeated for each of
    // them.
    QCOMPARE(f.err().count(says), 1);
    QCOMPARE(f.proc.standardOutput(), QByteArray());
    QCOMPARE(sim.commandCount(), 0);
    QVERIFY(!QFile::exists(f.logPath()));
}

// The station killed outright: its port processes end too, instead of serving on unseen.
void TestStation::killedStationLeavesNoPortBehind()
{
    StationFixture f;
    // Like the fixture's COM3, this link leads nowhere, so both ports keep waiting and no
    // registration is under way.
    relink(f.portDir(), QStringLiteral("COM10"), f.dir.filePath(QStringLiteral("no-such-device")));
    f.start({QStringLiteral("--register"), f.table, QStringLiteral("--each"), QStringLiteral("--port"),
             QStringLiteral("COM3"), QStringLiteral("--port"), QStringLiteral("COM10")});
    QVERIFY2(f.waitForErr(QStringLiteral("keyreg: waiting for COM"), 2), qPrintable(f.err()));
    const pid_t ports[] = {portProcess(f.proc.pid(), QStringLiteral("COM3")),
                           portProcess(f.proc.pid(), QStringLiteral("COM10"))};
    // A port process that was not found is -1 and ends the test here, before killLeftOver exists.
    // Passed to kill(), -1 would signal every process the user may signal.
    for (pid_t pid : ports)
        QVERIFY(pid > 0 && running(pid));
    // Whatever the outcome, no port process outlives the test.
    struct KillLeftOver {
        // Points into the ports array, which is declared earlier and so outlives this object. The
        // destructor also runs when a failed check returns early.
        const pid_t* pids;
        ~KillLeftOver()
        {
            for (int i = 0; i < 2; ++i)
                if (running(pids[i]))
                    ::kill(pids[i], SIGKILL);
        }
    } killLeftOver{ports};
    ::kill(f.proc.pid(), SIGKILL);
    // SIGKILL cannot be caught, so the station has no chance to stop its port processes; they have
    // to end without being told by it.
    QVERIFY(f.proc.waitForFinished(10000));
    for (pid_t pid : ports)
        QVERIFY(QTest::qWaitFor([&] { return !running(pid); }, 10000));
}

QTEST_MAIN(TestStation)
#include "tst_station.moc"
