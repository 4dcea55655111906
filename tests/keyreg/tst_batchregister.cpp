// keyreg --register as a process against the simulated module: the bytes on the wire are the
// window's, byte for byte, in every header mode; --each registers module after module as they
// come and go; a NAK fails the run with exit code 1 and the closing handshake; Ctrl+C ends
// after the module in hand; the log keeps whole lines whenever its writer is killed.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>

#include "CodePage.h"
#include "BatchProcess.h"
#include "KeyregFixture.h"
#include "LinkSettings.h"
#include "ModalResponder.h"
#include "ModuleSim.h"
#include "PortHolder.h"
#include "Pty.h"
#include "RegistrationLog.h"
#include "Sound.h"

using namespace batchtest;

class TestBatchRegister : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationName(QString::fromLatin1(kAppTitle)); }
    void sameBytesAsTheWindow_data();
    void sameBytesAsTheWindow();
    void eachRegistersEveryModuleThatComesBack();
    void nakAtKey35FailsWithExitCode1();
    void portLostDuringARunCountsAndTheNextModuleFollows();
    void portHeldByAnotherProgramSaysWhoAndIsRegisteredOnceFree();
    void refusalIsSaidAtOnceWithItsReason_data();
    void refusalIsSaidAtOnceWithItsReason();
    void staleLinkLeadsToNoStranger();
    void interruptEndsAfterTheModuleInHand_data();
    void interruptEndsAfterTheModuleInHand();
    void closedOutputStopsNothing();
    void writeTimeOutLeavesThePortToTheNextModule();
    void fileWithoutATableIsRefused_data();
    void fileWithoutATableIsRefused();
    void editorTableSendsItsCodes_data();
    void editorTableSendsItsCodes();
    void logThatCannotBeWrittenFailsTheExitCode();
    void lockedLogHoldsNoResultBack_data();
    void lockedLogHoldsNoResultBack();
    void windowShowsTheOutcomeWhileTheLogIsLocked();
    void wrongCommandLine_data();
    void wrongCommandLine();
    void logKeepsWholeLinesWhenKilled();
    void windowReportsALogThatCannotBeWritten();
    void windowLogsOnceWhileTheOutcomeBoxIsUp_data();
    void windowLogsOnceWhileTheOutcomeBoxIsUp();
    void windowHashesWhatTheBoundedReaderTook_data();
    void windowHashesWhatTheBoundedReaderTook();
};

void TestBatchRegister::sameBytesAsTheWindow_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("mk");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("dlmt");
    QTest::addColumn<QString>("header");
    QTest::newRow("mode 0, CRLF") << 0 << false << ""
                                  << ""
                                  << "無し"
                                  << "CRLF"
                                  << "";
    QTest::newRow("mode 1, STX ETX") << 1 << true << ""
                                     << "12"
                                     << "STX"
                                     << "ETX"
                                     << "ID:0C00";
    QTest::newRow("MK and ID, CR") << 2 << true << "0075"
                                   << "1234"
                                   << "無し"
                                   << "CR"
                                   << "MK:0075 ID:D204";
    QTest::newRow("custom, BCC") << 2 << false << "12AB"
                                 << ""
                                 << "STX"
                                 << "BCC"
                                 << "CUSTOM:12AB";
}

void TestBatchRegister::sameBytesAsTheWindow()
{
    QFETCH(int, mode);
    QFETCH(bool, ticked);
    QFETCH(QString, mk);
    QFETCH(QString, id);
    QFETCH(QString, head);
    QFETCH(QString, dlmt);
    QFETCH(QString, header);
    const std::string sendHead = platform::toCp932(head).toStdString();
    const std::string sendDlmt = dlmt.toStdString();
    BatchFixture f;
    f.writeSettings(sendHead, sendDlmt);
    const QString table = f.writeTable(tableFile(mode, ticked, mk, id));

    // The window: the file opened, the button clicked, both boxes answered.
    std::vector<modulesim::Bytes> windowFrames;
    {
        platform::setSoundHook([](const std::string&) {});
        auto sim = plugIn(f, sendHead, sendDlmt);
        TfrmMain* w = f.createWindow();
        w->LoadKeyFile(table);
        SearchIdle = true;
        QVERIFY(OpenPort(true));
        QTRY_VERIFY_WITH_TIMEOUT(w->btnWrite->isEnabled(), 5000);
        ModalResponder boxes;
        boxes.answer(QMessageBox::Yes);
        w->btnWrite->click();
        QCOMPARE(int(boxes.seen().size()), 2);
        QVERIFY(
            sim->waitForCommands(71 + int(header.isEmpty() ? 0 : header.count(QLatin1Char(' ')) + 1), 5000));
        QTest::qWait(100);
        windowFrames = sim->frames();
        SearchIdle = false;
        ClosePort();
        f.window.reset();
        platform::setSoundHook(nullptr);
        unplug(f, sim);
    }

    // The command line, against a module of its own.
    auto sim = plugIn(f, sendHead, sendDlmt);
    f.start({QStringLiteral("--register"), table});
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), 0);
    const QStringList out = f.stdoutLines();
    QCOMPARE(out.size(), 1);
    QVERIFY2(
        out[0].startsWith(QStringLiteral("COM3 %1: success, ").arg(QString::fromStdString(sim->slavePath()))),
        qPrintable(out[0]));
    QTest::qWait(100);
    const std::vector<modulesim::Bytes> cliFrames = sim->frames();
    QCOMPARE(int(cliFrames.size()), int(windowFrames.size()));
    for (size_t i = 0; i < cliFrames.size(); ++i)
        QVERIFY2(cliFrames[i] == windowFrames[i], qPrintable(QStringLiteral("frame %1 differs").arg(i)));
    QCOMPARE(platform::fromCp932(QByteArray::fromStdString(sim->payloads().back())), QStringLiteral("Quit"));

    // Two lines in the log, one for each front end, alike but for time, device and duration.
    const QStringList log = logLines(f.logPath());
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0], QStringLiteral("time,port,device,header,table,table_hash,outcome,duration_ms"));
    for (int i = 1; i <= 2; ++i) {
        const QStringList fields = csvFields(log[i]);
        QCOMPARE(fields.size(), 8);
        QCOMPARE(fields[1], QStringLiteral("COM3"));
        QCOMPARE(fields[3], header);
        QCOMPARE(fields[4], table);
        QCOMPARE(fields[5], reglog::shortHash(tableFile(mode, ticked, mk, id)));
        QCOMPARE(fields[6], QStringLiteral("success"));
    }
}

void TestBatchRegister::eachRegistersEveryModuleThatComesBack()
{
    BatchFixture f;
    f.writeSettings("無し", "CRLF");
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    f.start({QStringLiteral("--register"), table, QStringLiteral("--each")});
    QStringList devices;
    for (int module = 1; module <= 3; ++module) {
        auto sim = plugIn(f, "", "CRLF");
        devices << QString::fromStdString(sim->slavePath());
        // keyreg's output is collected meanwhile, so a module not served shows what keyreg said.
        QVERIFY2(f.proc.waitUntil([&] { return sim->commandCount() >= 71; }, 15000),
                 qPrintable(QStringLiteral("module %1 on %2; keyreg said:\n%3")
                                .arg(module)
                                .arg(devices.last(), QString::fromUtf8(f.proc.standardError()))));
        QTest::qWait(50);
        QCOMPARE(platform::fromCp932(QByteArray::fromStdString(sim->payloads().back())),
                 QStringLiteral("Quit"));
        QCOMPARE(sim->commandCount(), 71);  // one registration per module, no second one
        unplug(f, sim);
    }
    QTest::qWait(300);
    ::kill(f.proc.pid(), SIGINT);
    QVERIFY(f.proc.waitForFinished(10000));
    QCOMPARE(f.proc.exitCode(), 0);
    const QStringList out = f.stdoutLines();
    QCOMPARE(out.size(), 4);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(out[i].startsWith(QStringLiteral("COM3 %1: success, ").arg(devices[i])), qPrintable(out[i]));
    QCOMPARE(out[3], QStringLiteral("registered 3, failed 0"));
    const QStringList log = logLines(f.logPath());
    QCOMPARE(log.size(), 4);
    for (int i = 1; i <= 3; ++i) {
        const QStringList fields = csvFields(log[i]);
        QCOMPARE(fields[2], devices[i - 1]);
        QCOMPARE(fields[6], QStringLiteral("success"));
    }
}

void TestBatchRegister::nakAtKey35FailsWithExitCode1()
{
    BatchFixture f;
    f.writeSettings("無し", "CRLF");
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    auto sim = plugIn(f, "", "CRLF");
    sim->setNakAt({35});
    f.start({QStringLiteral("--register"), table});
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), 1);
    const QStringList out = f.stdoutLines();
    QCOMPARE(out.size(), 1);
    QVERIFY2(out[0].contains(QStringLiteral(": failed at key 35, ")), qPrintable(out[0]));
    const QStringList fields = csvFields(logLines(f.logPath()).value(1));
    QCOMPARE(fields.value(6), QStringLiteral("failed at key 35"));
    // Keys 1 to 35, no "Quit"; the module is still in registration mode, so closing says "Q".
    const std::vector<std::string> sent = sim->payloads();
    QCOMPARE(int(sent.size()), 36);
    QCOMPARE(sent[34], std::string("KC:35,C35"));
    QCOMPARE(sent[35], std::string("Q"));
}

void TestBatchRegister::portLostDuringARunCountsAndTheNextModuleFollows()
{
    BatchFixture f;
    f.writeSettings("無し", "CRLF");
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    f.start({QStringLiteral("--register"), table, QStringLiteral("--each")});
    auto first = plugIn(f, "", "CRLF");
    first->setHangUpAt(10);  // pulled out at the tenth key code
    QVERIFY(first->waitForCommands(10, 15000));
    unplug(f, first);
    auto second = plugIn(f, "", "CRLF");
    QVERIFY(second->waitForCommands(71, 15000));
    QTest::qWait(100);
    ::kill(f.proc.pid(), SIGINT);
    QVERIFY(f.proc.waitForFinished(10000));
    QCOMPARE(f.proc.exitCode(), 1);  // one of them failed
    const QStringList out = f.stdoutLines();
    QCOMPARE(out.size(), 3);
    QVERIFY2(out[0].contains(QStringLiteral(": port lost at key 10, ")), qPrintable(out[0]));
    QVERIFY2(out[1].contains(QStringLiteral(": success, ")), qPrintable(out[1]));
    QCOMPARE(out[2], QStringLiteral("registered 1, failed 1"));
    const QStringList log = logLines(f.logPath());
    QCOMPARE(log.size(), 3);
    QCOMPARE(csvFields(log[1]).value(6), QStringLiteral("port lost at key 10"));
    QCOMPARE(csvFields(log[2]).value(6), QStringLiteral("success"));
}

void TestBatchRegister::portHeldByAnotherProgramSaysWhoAndIsRegisteredOnceFree()
{
    BatchFixture f;
    f.writeSettings("無し", "CRLF");
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    auto sim = plugIn(f, "", "CRLF");
    const int held = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(held >= 0);
    auto terminal = std::make_unique<PortHolder>(held);  // a terminal program that has it first
    ::close(held);
    QVERIFY(terminal->ok());
    const int holderPid = terminal->pid();
    f.start({QStringLiteral("--register"), table, QStringLiteral("--each")});
    QTest::qWait(700);
    QCOMPARE(sim->commandCount(), 0);
    terminal.reset();  // the other program quits: the next try opens the port
    QVERIFY(f.proc.waitForOutput(15000));
    QVERIFY(sim->waitForCommands(71, 5000));
    ::kill(f.proc.pid(), SIGINT);
    QVERIFY(f.proc.waitForFinished(10000));
    QCOMPARE(f.proc.exitCode(), 0);
    QVERIFY2(f.stdoutLines().value(0).startsWith(QStringLiteral("COM3 %1: success, ")
                                                      .arg(QString::fromStdString(sim->slavePath()))),
             qPrintable(f.stdoutLines().join(u'|')));
    const QString err = QString::fromUtf8(f.proc.standardError());
    QVERIFY2(err.contains(QStringLiteral("keyreg: waiting for COM3 (in use by sleep (pid %1))\n").arg(holderPid)),
             qPrintable(err));
    QCOMPARE(err.count(QStringLiteral("waiting for COM3")), 1);  // said once, not at every try
}

void TestBatchRegister::refusalIsSaidAtOnceWithItsReason_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("reason");
    QTest::newRow("device outside the user's groups")
        << "device"
        << "(Permission denied: the device belongs to root and the group %1 (crw-------); add your user "
           "to the group: sudo adduser $USER %1, then log in again; Device: %2)\n";
    QTest::newRow("port-link folder closed to the user") << "folder"
                                                         << "(Port-link folder %3: Permission denied)\n";
    // A terminal program that set the exclusive flag and ended without clearing it.
    QTest::newRow("exclusive flag left behind")
        << "exclusive"
        << "(Locked for exclusive use; plug the module in again; Device: %2)\n";
}

// A user outside the device's group, or one who may not look into the port-link folder, hears
// why at once, and the wait goes on: access granted later opens the port.
void TestBatchRegister::refusalIsSaidAtOnceWithItsReason()
{
    QFETCH(QString, refusal);
    QFETCH(QString, reason);
    if (::getuid() != 0)
        QSKIP("needs root to run keyreg as another user");
    BatchFixture f;
    f.writeSettings("無し", "CRLF");
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    QVERIFY(::chmod(QFile::encodeName(table).constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(f.iniPath()).constData(), 0644) == 0);
    auto sim = plugIn(f, "", "CRLF");
    const QByteArray slave = QByteArray::fromStdString(sim->slavePath());
    const QByteArray ports = QFile::encodeName(f.portDir());
    if (refusal == "device") {
        QVERIFY(::chmod(slave.constData(), 0600) == 0);
        QVERIFY(::chmod(ports.constData(), 0755) == 0);
    } else if (refusal == "exclusive") {
        QVERIFY(::chmod(slave.constData(), 0666) == 0);
        QVERIFY(::chmod(ports.constData(), 0755) == 0);
        const int program = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(program >= 0);
        QCOMPARE(::ioctl(program, TIOCEXCL), 0);
        ::close(program);  // the simulator keeps the slave open: the flag stays
    } else {
        QVERIFY(::chmod(slave.constData(), 0666) == 0);
        QVERIFY(::chown(ports.constData(), 65534, 65534) == 0 && ::chmod(ports.constData(), 0) == 0);
    }
    // A mode change is a change of the node: link it anew, as a udev rule would on plugging in.
    relink(f.portDir(), QStringLiteral("COM3"), QString::fromLatin1(slave));
    struct stat st {};
    QVERIFY(::stat(slave.constData(), &st) == 0);
    const group* g = ::getgrgid(st.st_gid);
    QVERIFY(g);
    f.startAsNobody({QStringLiteral("--register"), table});
    const QString expected = QStringLiteral("keyreg: waiting for COM3 ") +
                             QString(reason)
                                 .replace(QStringLiteral("%1"), QString::fromLatin1(g->gr_name))
                                 .replace(QStringLiteral("%2"), QString::fromLatin1(slave))
                                 .replace(QStringLiteral("%3"), f.portDir());
    QVERIFY2(f.proc.waitForError(expected.toUtf8(), 5000), f.proc.standardError().constData());
    QCOMPARE(sim->commandCount(), 0);
    if (refusal == "device" || refusal == "folder") {
        // Access granted (a group given, a udev rule on the next plug-in, the folder opened
        // again): the wait opens it.
        if (refusal == "device") {
            QVERIFY(::chmod(slave.constData(), 0666) == 0);
            relink(f.portDir(), QStringLiteral("COM3"), QString::fromLatin1(slave));
        } else {
            QVERIFY(::chmod(ports.constData(), 0755) == 0);
        }
        const bool registered = sim->waitForCommands(71, 10000);
        if (!registered)
            ::kill(f.proc.pid(), SIGTERM);
        QVERIFY(f.proc.waitForFinished(10000));
        QVERIFY2(registered, f.proc.standardError().constData());
        QCOMPARE(f.proc.exitCode(), 0);
    } else {
        ::kill(f.proc.pid(), SIGINT);
        QVERIFY(f.proc.waitForFinished(10000));
    }
    // Said once, not at every try (between the mode change and the new link the watch may see a
    // node newer than its link, and says that too).
    QCOMPARE(QString::fromUtf8(f.proc.standardError()).count(expected), 1);
}

// COM3 still links to the pseudo-terminal of a simulator that has gone, and another program
// (one that even announces the model and acknowledges) has its number now: the command line
// waits, saying why, and sends it nothing.
void TestBatchRegister::staleLinkLeadsToNoStranger()
{
    BatchFixture f;
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    auto gone = std::make_unique<modulesim::Pty>(false);
    QVERIFY(gone->ok());
    const std::string number = gone->slavePath();
    relink(f.portDir(), QStringLiteral("COM3"), QString::fromStdString(number));
    gone.reset();
    QTest::qWait(80);  // past the rule's leeway for two filesystems' clocks
    std::vector<std::unique_ptr<modulesim::ModuleSim>> others;
    std::unique_ptr<modulesim::ModuleSim> stranger;
    for (int i = 0; i < 32 && !stranger; ++i) {
        auto sim = std::make_unique<modulesim::ModuleSim>();
        QVERIFY(sim->ok());
        (sim->slavePath() == number ? stranger : others.emplace_back()) = std::move(sim);
    }
    if (!stranger)
        QSKIP("another program took the pseudo-terminal number first");
    stranger->setAnnounceSchedule(50, 200);
    QVERIFY(stranger->start());
    f.start({QStringLiteral("--register"), table});
    QVERIFY2(f.proc.waitForError("is another program's pseudo-terminal now", 5000),
             f.proc.standardError().constData());
    QTest::qWait(300);
    QCOMPARE(stranger->commandCount(), 0);
    ::kill(f.proc.pid(), SIGINT);
    QVERIFY(f.proc.waitForFinished(10000));
    QCOMPARE(stranger->commandCount(), 0);
    QVERIFY(!QFile::exists(f.logPath()));
}

void TestBatchRegister::interruptEndsAfterTheModuleInHand_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);  // the terminal closed
}

void TestBatchRegister::interruptEndsAfterTheModuleInHand()
{
    QFETCH(int, signo);
    BatchFixture f;
    f.writeSettings("無し", "CRLF");
    const QString table = f.writeTable(tableFile(2, true, QStringLiteral("0075"), QStringLiteral("12")));
    auto sim = plugIn(f, "", "CRLF");
    sim->setReplyDelayMs(10);
    f.start({QStringLiteral("--register"), table, QStringLiteral("--each")});
    QVERIFY(sim->waitForCommands(10, 15000));
    ::kill(f.proc.pid(), signo);
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), 0);
    QCOMPARE(sim->commandCount(), 73);  // MK, ID, 70 keys and "Quit": the module was finished
    QCOMPARE(sim->payloads().back(), std::string("Quit"));
    const QStringList out = f.stdoutLines();
    QCOMPARE(out.size(), 2);
    QVERIFY2(out[0].contains(QStringLiteral(": success, ")), qPrintable(out[0]));
    QCOMPARE(out[1], QStringLiteral("registered 1, failed 0"));
    QCOMPARE(csvFields(logLines(f.logPath()).value(1)).value(6), QStringLiteral("success"));
}

void TestBatchRegister::closedOutputStopsNothing()
{
    BatchFixture f;
    f.writeSettings("無し", "CRLF");
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    f.start({QStringLiteral("--register"), table, QStringLiteral("--each")});
    auto first = plugIn(f, "", "CRLF");
    QVERIFY(f.proc.waitForOutput(15000));  // the first module's line
    f.proc.closeStandardOutput();
    QVERIFY(first->waitForCommands(71, 5000));
    unplug(f, first);
    auto second = plugIn(f, "", "CRLF");
    QVERIFY(second->waitForCommands(71, 15000));
    QTest::qWait(100);
    QCOMPARE(platform::fromCp932(QByteArray::fromStdString(second->payloads().back())),
             QStringLiteral("Quit"));
    ::kill(f.proc.pid(), SIGINT);
    QVERIFY(f.proc.waitForFinished(10000));
    QCOMPARE(f.proc.exitCode(), 0);  // not ended by SIGPIPE
    const QStringList log = logLines(f.logPath());
    QCOMPARE(log.size(), 3);
    QCOMPARE(csvFields(log[2]).value(6), QStringLiteral("success"));
}

// A module that stops reading: the run ends at the write that does not get in, the port stays
// read and watched, so pulling the module out is noticed and the next one is registered.
void TestBatchRegister::writeTimeOutLeavesThePortToTheNextModule()
{
    BatchFixture f;
    f.writeSettings("無し", "CRLF");
    keyfile::KeyTable t;
    for (int r = 1; r <= keyfile::kKeys; ++r)
        t.code[size_t(r)] = QString(1500, QChar(u'0' + r % 10));
    const QString table = f.writeTable(keyfile::write(t));
    f.start({QStringLiteral("--register"), table, QStringLiteral("--each")});
    {
        modulesim::Pty stuck;
        relink(f.portDir(), QStringLiteral("COM3"), QString::fromStdString(stuck.slavePath()));
        std::atomic<bool> stop{false};
        std::thread module([&] {  // announces and acknowledges blindly, never reads
            const std::string hello = "KX-LINK8 REGIST MODE\r\n";
            [[maybe_unused]] ssize_t n = ::write(stuck.masterFd(), hello.data(), hello.size());
            const uint8_t ack = 0x06;
            while (!stop) {
                n = ::write(stuck.masterFd(), &ack, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const bool ended = f.proc.waitForOutput(20000);
        stop = true;
        module.join();
        QVERIFY(ended);
        QVERIFY2(f.stdoutLines().value(0).contains(QStringLiteral(": write timed out at key ")),
                 qPrintable(f.stdoutLines().value(0)));
        relink(f.portDir(), QStringLiteral("COM3"), f.dir.filePath(QStringLiteral("no-such-device")));
        stuck.hangUp();
    }
    auto next = plugIn(f, "", "CRLF");
    QVERIFY(next->waitForCommands(71, 15000));
    QTest::qWait(100);
    ::kill(f.proc.pid(), SIGINT);
    QVERIFY(f.proc.waitForFinished(10000));
    const QStringList out = f.stdoutLines();
    QCOMPARE(out.size(), 3);
    QVERIFY2(out[1].contains(QStringLiteral(": success, ")), qPrintable(out[1]));
    QCOMPARE(out[2], QStringLiteral("registered 1, failed 1"));
}

void TestBatchRegister::fileWithoutATableIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty") << "file" << QByteArray() << "is empty: no key-code table";
    QTest::newRow("byte-order mark only") << "file" << QByteArray("\xEF\xBB\xBF") << "is empty";
    QTest::newRow("passwd") << "file"
                            << QByteArray(
                                   "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534::/:/bin/false\n")
                            << "holds no key-code table";
    QTest::newRow("PNG") << "file" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20)
                         << "holds no key-code table";
    QByteArray large;
    while (large.size() <= 1024 * 1024)
        large += "KC:01,x,\r\n";
    QTest::newRow("larger than 1 MiB") << "file" << large << "not a regular file of at most 1 MiB";
    QTest::newRow("FIFO") << "fifo" << QByteArray() << "not a regular file of at most 1 MiB";
    QTest::newRow("folder") << "folder" << QByteArray() << "not a regular file of at most 1 MiB";
    // A table whose reading would clear keys the file holds, or send a stand-in byte.
    QTest::newRow("header lines only")
        << "file" << QByteArray("MK:0075\r\nID:0C00\r\n") << "no key line (KC:)";
    QTest::newRow("empty line before key lines")
        << "file" << QByteArray("MK:0075\r\nKC:01,a,\r\n\r\nKC:02,b,\r\n")
        << "line 3 (an empty line) ends the table before its last key line";
    QTest::newRow("KC:00 before key lines") << "file" << QByteArray("KC:01,a,\nKC:00,x,\nKC:02,b,\n")
                                            << "line 2 (KC:00,x,) ends the table before its last key line";
    QTest::newRow("code CP932 lacks")
        << "file" << QByteArray("\xEF\xBB\xBFMK:0075\r\nKC:01,a,\r\nKC:02,ä,Umlaut\r\n")
        << "line 3 (KC:02,ä,Umlaut): the code of key 2 holds ä, which CP932 cannot send";
}

void TestBatchRegister::fileWithoutATableIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    BatchFixture f;
    QString table = f.dir.filePath(QStringLiteral("table.Csv"));
    if (kind == QLatin1String("file"))
        table = f.writeTable(bytes);
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(table).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(table));
    auto sim = plugIn(f, "", "CRLF");
    f.start({QStringLiteral("--register"), table});
    QVERIFY(f.proc.waitForFinished(10000));
    QCOMPARE(f.proc.exitCode(), 1);
    const QString err = QString::fromUtf8(f.proc.standardError());
    QVERIFY2(err.contains(table) && err.contains(says) && err.contains(QStringLiteral("nothing sent")),
             qPrintable(err));
    QVERIFY(f.proc.standardOutput().isEmpty());
    QCOMPARE(sim->commandCount(), 0);
    QVERIFY(!QFile::exists(f.logPath()));
}

// Tables as editors save them reach the module whole, their kana as the CP932 bytes.
void TestBatchRegister::editorTableSendsItsCodes_data()
{
    QTest::addColumn<QByteArray>("file");
    const auto table = [](const QByteArray& mark, const char* end, bool utf8) {
        QString text = QStringLiteral("MK:0075\nID:0C00\n");
        for (int r = 1; r <= 70; ++r)
            text += QStringLiteral("KC:%1,%2,検索\n")
                        .arg(r, 2, 10, QLatin1Char('0'))
                        .arg(r == 30 ? QStringLiteral("ｱｲ") : QString::number(r));
        text.replace(QLatin1Char('\n'), QLatin1String(end));
        return mark + (utf8 ? text.toUtf8() : platform::toCp932(text));
    };
    QTest::newRow("CP932, lone CR") << table("", "\r", false);
    QTest::newRow("UTF-8 with mark, LF") << table("\xEF\xBB\xBF", "\n", true);
    QTest::newRow("CP932 behind a UTF-8 mark, CR LF") << table("\xEF\xBB\xBF", "\r\n", false);
}

void TestBatchRegister::editorTableSendsItsCodes()
{
    QFETCH(QByteArray, file);
    BatchFixture f;
    const QString table = f.writeTable(file);
    auto sim = plugIn(f, "", "CRLF");
    f.start({QStringLiteral("--register"), table});
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), 0);
    const std::vector<std::string> sent = sim->payloads();
    QVERIFY2(sent.size() >= 72, qPrintable(QString::fromUtf8(f.proc.standardError())));
    QCOMPARE(sent[0], std::string("MK:0075"));
    QCOMPARE(sent[1], std::string("ID:0C00"));
    QCOMPARE(sent[2], std::string("KC:01,1"));
    QCOMPARE(sent[31], std::string("KC:30,\xB1\xB2"));
    QCOMPARE(sent[71], std::string("KC:70,70"));
}

void TestBatchRegister::logThatCannotBeWrittenFailsTheExitCode()
{
    BatchFixture f;
    QFile blocker(f.stateDir());  // a file where the log's folder would be made
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    auto sim = plugIn(f, "", "CRLF");
    f.start({QStringLiteral("--register"), table});
    QVERIFY(f.proc.waitForFinished(20000));
    QCOMPARE(f.proc.exitCode(), 1);
    QVERIFY2(f.stdoutLines().value(0).contains(QStringLiteral(": success, ")),
             qPrintable(f.stdoutLines().value(0)));
    QVERIFY(QString::fromUtf8(f.proc.standardError())
                .contains(QStringLiteral("the registration log was not written")));
    QCOMPARE(sim->payloads().back(), std::string("Quit"));
}

void TestBatchRegister::lockedLogHoldsNoResultBack_data()
{
    QTest::addColumn<bool>("freedInTime");
    QTest::newRow("lock freed before the end") << true;
    QTest::newRow("lock held past the end") << false;
}

// Another station holds the registration log's lock: the result is printed at once, the line
// goes into the log once the lock is free, and a program that must end first prints the line
// whole and fails its exit code.
void TestBatchRegister::lockedLogHoldsNoResultBack()
{
    QFETCH(bool, freedInTime);
    BatchFixture f;
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    QVERIFY(QDir().mkpath(QFileInfo(f.logPath()).path()));
    auto station = holdFileLock(QFile::encodeName(f.logPath()).toStdString());
    QVERIFY(station);
    auto sim = plugIn(f, "", "CRLF");
    f.start({QStringLiteral("--register"), table});
    QVERIFY2(f.proc.waitForOutput(10000), f.proc.standardError().constData());
    QVERIFY2(f.stdoutLines().value(0).contains(QStringLiteral(": success, ")),
             qPrintable(f.stdoutLines().value(0)));
    if (freedInTime)
        station.reset();
    QVERIFY(f.proc.waitForFinished(10000));
    const QString err = QString::fromUtf8(f.proc.standardError());
    const QList<QStringList> records = reglog::readRecords(f.logPath());
    if (freedInTime) {
        QCOMPARE(f.proc.exitCode(), 0);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].value(6), QStringLiteral("success"));
        QVERIFY2(!err.contains(QStringLiteral("not written")), qPrintable(err));
        return;
    }
    QCOMPARE(f.proc.exitCode(), 1);
    QVERIFY(records.isEmpty());
    const QString says =
        QStringLiteral("this line was not written to ") + f.logPath() + QStringLiteral(":\n");
    const qsizetype at = err.indexOf(says);
    QVERIFY2(at >= 0, qPrintable(err));
    const QStringList line =
        reglog::parseLine(err.mid(at + says.size()).section(u'\n', 0, 0).toUtf8() + '\n');
    QCOMPARE(line.value(6), QStringLiteral("success"));  // the record, whole
    QCOMPARE(line.value(1), QStringLiteral("COM3"));
}

// The window's run with the log locked by another station for a while: the outcome box comes at
// once, and the line follows into the log when the lock is free.
void TestBatchRegister::windowShowsTheOutcomeWhileTheLogIsLocked()
{
    BatchFixture f;
    QVERIFY(QDir().mkpath(QFileInfo(f.logPath()).path()));
    auto station = holdFileLock(QFile::encodeName(f.logPath()).toStdString());
    QVERIFY(station);
    // Freed from another thread: a window stuck in the lock could not run a timer.
    std::thread freeLater([&station] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        station->end();
    });
    platform::setSoundHook([](const std::string&) {});
    auto sim = plugIn(f, "", "CRLF");
    TfrmMain* w = f.createWindow();
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    QTRY_VERIFY_WITH_TIMEOUT(w->btnWrite->isEnabled(), 5000);
    ModalResponder boxes;
    QElapsedTimer t;
    qint64 outcomeAt = -1;
    boxes.handle([&t](QWidget* box) {
        t.start();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
    });
    boxes.handle([&](QWidget* box) {
        outcomeAt = t.elapsed();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    w->btnWrite->click();
    freeLater.join();
    QCOMPARE(int(boxes.seen().size()), 2);
    QVERIFY2(outcomeAt >= 0 && outcomeAt < 1000, qPrintable(QString::number(outcomeAt)));
    QTRY_COMPARE_WITH_TIMEOUT(reglog::readRecords(f.logPath()).size(), 1, 5000);
    QCOMPARE(w->StatusText(1), QString());  // no NG: the line went in
    SearchIdle = false;
    ClosePort();
    f.window.reset();
    platform::setSoundHook(nullptr);
}

void TestBatchRegister::wrongCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown option") << QStringList{"--register", "t.Csv", "--bogus"} << 2 << "bogus";
    QTest::newRow("stray argument") << QStringList{"--register", "t.Csv", "extra"} << 2 << "extra";
    QTest::newRow("no table file") << QStringList{"--register", "missing.Csv"} << 1 << "missing.Csv";
    // A name that can never lead to a device is not waited for.
    QTest::newRow("port naming nothing") << QStringList{"--register", "t.Csv", "--port", "FOO"} << 2
                                         << "FOO: No such device: the name stands for no port";
    QTest::newRow("empty port name") << QStringList{"--register", "t.Csv", "--port", ""} << 2
                                     << "--port needs a port name";
    QTest::newRow("port that is a folder") << QStringList{"--register", "t.Csv", "--port", "/tmp"} << 2
                                           << "/tmp: Not a terminal: no serial port; Device: /tmp";
    QTest::newRow("COM3 that is a regular file") << QStringList{"--register", "t.Csv", "--port", "COM3"} << 2
                                                 << "COM3: Not a terminal: no serial port; Device: ";
}

void TestBatchRegister::wrongCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, says);
    BatchFixture f;
    if (QString(QTest::currentDataTag()).contains(QStringLiteral("regular file"))) {
        QFile::remove(f.portDir() + QStringLiteral("/COM3"));
        QFile file(f.portDir() + QStringLiteral("/COM3"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(
            f.writeTable(tableFile(0, false, QString(), QString())).endsWith(QStringLiteral("table.Csv")));
        args.replace(1, f.dir.filePath(QStringLiteral("table.Csv")));
    }
    f.start(args);
    QVERIFY(f.proc.waitForFinished(10000));
    QCOMPARE(f.proc.exitCode(), code);
    QVERIFY2(QString::fromUtf8(f.proc.standardError()).contains(says), f.proc.standardError().constData());
    QVERIFY(!QFile::exists(f.logPath()));
}

void TestBatchRegister::logKeepsWholeLinesWhenKilled()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("keyreg/registrations.csv"));
    QRandomGenerator random(13);
    int lastCount = 0;
    for (int round = 0; round < 25; ++round) {
        Child writer;
        QVERIFY(writer.start(QStringLiteral(LOGWRITER_EXE), {log},
                             QProcessEnvironment::systemEnvironment().toStringList()));
        // The kill comes at a random moment of the writing, however long a loaded machine
        // takes to start the writer.
        QVERIFY(writer.waitForOutput(30000));
        QTest::qWait(int(random.bounded(0, 55)));
        ::kill(writer.pid(), SIGKILL);
        QVERIFY(writer.waitForFinished(5000));

        QFile f(log);
        if (!f.exists())
            continue;  // killed before its first line
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A kill can cut a write short: that torn line stays, the next record starts after it,
        // and readers skip it. Each kill tears one line at most, and no line holds two records.
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.first() + '\n', reglog::headerRow());
        int whole = 0;
        int torn = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QVERIFY2(lines[i].count(",MK:0075 ID:0C00,") <= 1,
                     qPrintable(QStringLiteral("round %1: two records on one line").arg(round)));
            const bool last = i + 1 == lines.size();
            if (last && lines[i].isEmpty())
                break;
            const QStringList fields = reglog::parseLine(last ? lines[i] : lines[i] + '\n');
            // The writer's own check also finds a line cut inside its last field.
            if (!fields.isEmpty() && fields[6] == QStringLiteral("failed at key %1").arg(fields[7]))
                ++whole;
            else
                ++torn;
        }
        QVERIFY2(torn <= round + 1,
                 qPrintable(QStringLiteral("round %1: %2 torn lines").arg(round).arg(torn)));
        QVERIFY(whole >= lastCount);  // nothing written before is ever lost
        lastCount = whole;
    }
    QVERIFY(lastCount > 0);
}

void TestBatchRegister::windowReportsALogThatCannotBeWritten()
{
    BatchFixture f;
    QFile blocker(f.stateDir());  // a file where the log's folder would be made
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    platform::setSoundHook([](const std::string&) {});
    auto sim = plugIn(f, "", "CRLF");
    TfrmMain* w = f.createWindow();
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    QTRY_VERIFY_WITH_TIMEOUT(w->btnWrite->isEnabled(), 5000);
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    w->btnWrite->click();
    QCOMPARE(int(boxes.seen().size()), 2);  // the registration itself goes on as ever
    // The line is written off the user-interface thread: its answer comes a moment later, with
    // the reason as the panel's tooltip.
    QTRY_COMPARE(w->StatusText(1), QStringLiteral("NG ... ") + f.logPath());
    QVERIFY2(w->sBarPanel1->toolTip().startsWith(QStringLiteral("cannot create ")),
             qPrintable(w->sBarPanel1->toolTip()));
    SearchIdle = false;
    ClosePort();
    f.window.reset();
    platform::setSoundHook(nullptr);
}

void TestBatchRegister::windowLogsOnceWhileTheOutcomeBoxIsUp_data()
{
    QTest::addColumn<int>("nakAt");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("boxText");
    QTest::newRow("success") << 0 << QStringLiteral("success")
                             << QStringLiteral("登録完了！\n登録モードを終了し、通常モードに戻ります。");
    QTest::newRow("nak at key 35") << 35 << QStringLiteral("failed at key 35")
                                   << QStringLiteral("登録失敗！\n登録モードに設定されていますか？"
                                                     "またはケーブル、ＣＯＭポート設定を確認して下さい。");
}

void TestBatchRegister::windowLogsOnceWhileTheOutcomeBoxIsUp()
{
    QFETCH(int, nakAt);
    QFETCH(QString, outcome);
    QFETCH(QString, boxText);
    BatchFixture f;
    platform::setSoundHook([](const std::string&) {});
    auto sim = plugIn(f, "", "CRLF");
    if (nakAt)
        sim->setNakAt({nakAt});  // the module counts the header-less run's key codes from 1
    TfrmMain* w = f.createWindow();
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    QTRY_VERIFY_WITH_TIMEOUT(w->btnWrite->isEnabled(), 5000);
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    QStringList logWhileBoxUp;
    boxes.handle([&](QWidget* box) {
        // Written while the box is up, once its first frame is painted: maybe just after the
        // responder has found the box.
        (void)QTest::qWaitFor([&] { return logLines(f.logPath()).size() >= 2; }, 2000);
        logWhileBoxUp = logLines(f.logPath());
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    w->btnWrite->click();
    QCOMPARE(int(boxes.seen().size()), 2);
    QCOMPARE(boxes.seen()[1].text, boxText);
    QCOMPARE(logWhileBoxUp.size(), 2);
    QCOMPARE(csvFields(logWhileBoxUp[1]).value(6), outcome);
    QCOMPARE(logLines(f.logPath()), logWhileBoxUp);  // written once, not again when the box went
    SearchIdle = false;
    ClosePort();
    f.window.reset();
    platform::setSoundHook(nullptr);
}

void TestBatchRegister::windowHashesWhatTheBoundedReaderTook_data()
{
    QTest::addColumn<QString>("replacedBy");
    QTest::newRow("a file larger than 1 MiB") << "large";
    QTest::newRow("a FIFO") << "fifo";
}

// The table read into the window is replaced before the registration: its log line has no hash
// (the bounded reader refuses what is there now), and nothing waits for a FIFO's writer.
void TestBatchRegister::windowHashesWhatTheBoundedReaderTook()
{
    QFETCH(QString, replacedBy);
    BatchFixture f;
    platform::setSoundHook([](const std::string&) {});
    auto sim = plugIn(f, "", "CRLF");
    const QString table = f.writeTable(tableFile(0, false, QString(), QString()));
    TfrmMain* w = f.createWindow();
    w->LoadKeyFile(table);
    QVERIFY(QFile::remove(table));
    std::atomic<bool> stop{false};
    std::thread writer;
    if (replacedBy == QLatin1String("large")) {
        QFile big(table);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write(QByteArray(2 * 1024 * 1024, 'x')) > 0);
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(table).constData(), 0600), 0);
        // A reader that waited for a writer gets one (and an empty file) instead of hanging here.
        writer = std::thread([&] {
            const QByteArray path = QFile::encodeName(table);
            while (!stop) {
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    QTRY_VERIFY_WITH_TIMEOUT(w->btnWrite->isEnabled(), 5000);
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    w->btnWrite->click();
    stop = true;
    if (writer.joinable())
        writer.join();
    QCOMPARE(int(boxes.seen().size()), 2);
    QTRY_COMPARE(logLines(f.logPath()).size(), 2);  // written by the log's own thread
    const QStringList fields = csvFields(logLines(f.logPath()).value(1));
    QCOMPARE(fields.value(4), table);
    QCOMPARE(fields.value(5), QString());
    QCOMPARE(fields.value(6), QStringLiteral("success"));
    SearchIdle = false;
    ClosePort();
    f.window.reset();
    platform::setSoundHook(nullptr);
}

QTEST_MAIN(TestBatchRegister)
#include "tst_batchregister.moc"
