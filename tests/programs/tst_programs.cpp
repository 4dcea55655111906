// The three programs as a user meets them. Their command lines, run with no display at all:
// --help and --version answer on standard output, a wrong option is refused with exit code 2,
// and Qt's own options reach Qt. And keyreg copied somewhere and installed under a prefix, run
// against the simulated module and ended by SIGTERM: where its files land.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// What one finished process left behind. The defaults stand for a run that never ended by itself:
// -1 is neither of the exit codes the rows expect (0 and 2), so a hung program fails in answers()
// although crashed stays false.
struct Run {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// Starts the program directly, with no shell, and blocks until it ends. QProcess goes on buffering
// both channels during the wait, so a long help text cannot fill a pipe and stall the child. A
// program that cannot be started leaves by the same path as a timeout, with the defaults.
Run run(const QString& program, const QStringList& args)
{
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child must not inherit the desktop session or a platform choice: with
    // QT_QPA_PLATFORM=offscreen set by the caller, a program that needs a window for --help would
    // still find a platform to run on.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // Replaces the caller's own setting. Under AddressSanitizer a leak report would add text to
    // standard error and change the exit code, and answers() compares both.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    proc.setProcessEnvironment(env);
    proc.start(program, args);
    Run r;
    if (!proc.waitForFinished(30000)) {
        // SIGKILL cannot be ignored, so the second wait reaps the child before proc is destroyed.
        proc.kill();
        proc.waitForFinished();
        return r;
    }
    // An exit code has a meaning only after a normal exit, which is why answers() looks at crashed
    // first.
    r.crashed = proc.exitStatus() == QProcess::CrashExit;
    r.exitCode = proc.exitCode();
    r.out = QString::fromUtf8(proc.readAllStandardOutput());
    r.err = QString::fromUtf8(proc.readAllStandardError());
    return r;
}

const QString kVersion = QStringLiteral(VRK_VERSION);

// Creates the missing parent folders and replaces an existing file. The result of mkpath is not
// needed: without the folder, open fails and the function returns false.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Sorted because QDirIterator promises no order; two calls on an unchanged tree then give equal
// lists. It compares names only: changed contents or a new empty folder do not show.
QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Whether process pid holds the file open (as keyreg holds its port).
bool holdsOpen(qint64 pid, const QString& file)
{
    // Each entry is a link to what the descriptor has open. QDir::System is needed because Files
    // alone leaves out links to devices such as a terminal. A process that has ended gives no
    // entries, hence false.
    QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files);
    while (it.hasNext())
        if (QFileInfo(it.next()).symLinkTarget() == file)
            return true;
    return false;
}

}  // namespace

// Qt Test calls a slot that has a _data partner once for each row the partner adds; the column
// names there must match the QFETCH names and types.
class TstPrograms : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void qtOptionsReachQt_data();
    void qtOptionsReachQt();
    void keyregFilesLand_data();
    void keyregFilesLand();
};

// An empty out or err is a demand, not a gap: answers() then requires that channel to be empty. So
// a refused option must print nothing on standard output, and a successful call no warning at all.
void TstPrograms::answers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // whole standard output, or a part of it after "~"
    QTest::addColumn<QString>("err");  // a part of standard error

    const QString keyreg = KEYREG_EXE, launchpanel = LAUNCHPANEL_EXE, modulesim = MODULESIM_EXE;
    QTest::newRow("keyreg --version")
        << keyreg << QStringList{"--version"} << 0
        << QString("VORNAK KX-LINK8 Tool Ver.20200615\nkeyreg %1\n").arg(kVersion) << "";
    QTest::newRow("keyreg --help") << keyreg << QStringList{"--help"} << 0
                                   << "~Usage: keyreg [options] [FILE]"
                                   << "";
    QTest::newRow("keyreg --bogus") << keyreg << QStringList{"--bogus"} << 2 << ""
                                    << "keyreg: Unknown option 'bogus'.";
    QTest::newRow("keyreg two files") << keyreg << QStringList{"a.Csv", "b.Csv"} << 2 << ""
                                      << "keyreg: unexpected argument 'b.Csv'.";
    QTest::newRow("keyreg --register and a file")
        << keyreg << QStringList{"--register", "a.Csv", "b.Csv"} << 2 << ""
        << "keyreg: unexpected argument 'b.Csv'.";
    QTest::newRow("launchpanel --version")
        << launchpanel << QStringList{"--version"} << 0
        << QString("VORNAK Application Install Menu\nVornak Application Install Menu: file version 20.5.5.0, "
                   "product version 1.0.0.0\nlaunchpanel %1\n")
               .arg(kVersion)
        << "";
    QTest::newRow("launchpanel -h") << launchpanel << QStringList{"-h"} << 0
                                    << "~Usage: launchpanel [options]"
                                    << "";
    QTest::newRow("launchpanel --bogus") << launchpanel << QStringList{"--bogus"} << 2 << ""
                                         << "launchpanel: Unknown option 'bogus'.";
    QTest::newRow("modulesim --version")
        << modulesim << QStringList{"--version"} << 0 << QString("modulesim %1\n").arg(kVersion) << "";
    QTest::newRow("modulesim -h") << modulesim << QStringList{"-h"} << 0 << "~--hangup-after <MS>"
                                  << "";
    QTest::newRow("modulesim --bogus") << modulesim << QStringList{"--bogus"} << 2 << ""
                                       << "modulesim: Unknown option 'bogus'.";
    // Here -style has to be refused. The message names the whole word, so a single dash before
    // several letters is read as one long option, not as s, t, y, l and e.
    QTest::newRow("modulesim -style") << modulesim << QStringList{"-style", "X"} << 2 << ""
                                      << "modulesim: Unknown option 'style'.";
}

void TstPrograms::answers()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run r = run(program, args);
    QVERIFY2(!r.crashed, qPrintable(r.err));
    QCOMPARE(r.exitCode, exitCode);
    if (out.startsWith('~'))
        QVERIFY2(r.out.contains(out.mid(1)), qPrintable(r.out));
    else
        QCOMPARE(r.out, out);
    // A refusal needs both its own message and the closing hint that points to --help.
    if (err.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.contains(err) && r.err.contains("--help' for more information."), qPrintable(r.err));
}

// A platform that does not exist stops Qt itself, before any window or port: the option got
// past our parser, together with -style and its value.
void TstPrograms::qtOptionsReachQt_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("keyreg") << QString(KEYREG_EXE);
    QTest::newRow("launchpanel") << QString(LAUNCHPANEL_EXE);
}

void TstPrograms::qtOptionsReachQt()
{
    QFETCH(QString, program);
    const Run r = run(program, {"-style", "Fusion", "-platform", "nosuchplatform"});
    QVERIFY2(r.err.contains("\"nosuchplatform\""), qPrintable(r.err));
    QVERIFY2(!r.err.contains("Unknown option"), qPrintable(r.err));
    // Qt aborts when it finds no platform plugin, which counts as a crash, but a plain error code
    // is accepted too. A timeout also has exit code -1, yet its empty err has already failed the
    // first check.
    QVERIFY(r.crashed || r.exitCode != 0);
}

// The row only picks which copy is started: beside its own files, or from a bin folder under a
// prefix, where settings and data belong in the home folder.
void TstPrograms::keyregFilesLand_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("settings");  // where keyreg.ini must land
    QTest::addColumn<QString>("sample");    // where the sample table must be
    QTest::newRow("copied") << "medium/keyreg"
                            << "medium/keyreg.ini"
                            << "medium/Dat/sample.Csv";
    QTest::newRow("installed") << "usr/bin/keyreg"
                               << "home/.config/keyreg/keyreg.ini"
                               << "home/.local/share/keyreg/Dat/sample.Csv";
}

void TstPrograms::keyregFilesLand()
{
    QFETCH(QString, program);
    QFETCH(QString, settings);
    QFETCH(QString, sample);

    // Declared before the processes and so destroyed after them: when a check fails and returns
    // early, the children are killed before their folder is removed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto at = [&dir](const QString& relative) { return dir.filePath(relative); };
    const QByteArray table = "KC:01,A,sample\r\n";
    QVERIFY(QDir().mkpath(at("home")));
    QVERIFY(QDir().mkpath(QFileInfo(at(program)).path()));
    QVERIFY(QFile::copy(KEYREG_EXE, at(program)));
    // Both tables exist in both rows. In "copied" the sample must survive unchanged where it is;
    // in "installed" it has to get from usr/share to the home folder.
    QVERIFY(writeFile(at("medium/Dat/sample.Csv"), table));
    QVERIFY(writeFile(at("usr/share/keyreg/Dat/sample.Csv"), table));
    const QStringList shipped = filesBelow(at("usr"));

    // The simulated module as a process of its own: an in-process one would start a thread
    // after the fork below, which ThreadSanitizer refuses.
    QProcess sim;
    sim.start(MODULESIM_EXE, {"--port-dir", at("ports"), "--announce", "KX-LINK8", "--announce-after", "0",
                              "--announce-every", "200"});
    QVERIFY(sim.waitForStarted());
    // A new QFileInfo for each try, since a single object may cache its first answer. The link's
    // target is kept because /proc shows the device itself, not the link COM3.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(at("ports/COM3")).isSymLink(), 30000);
    const QString slave = QFileInfo(at("ports/COM3")).symLinkTarget();

    QProcess keyreg;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The XDG variables take precedence over HOME and would send the files to the folders of
    // whoever runs the test.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert("HOME", at("home"));
    env.insert("KEYREG_PORT_DIR", at("ports"));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    keyreg.setProcessEnvironment(env);
    keyreg.setWorkingDirectory(at("home"));
    keyreg.start(at(program), {"-platform", "offscreen"});
    QVERIFY(keyreg.waitForStarted());
    // The open port shows that startup has come this far. A SIGTERM that arrives before the
    // program handles it would kill it, and the NormalExit check below would fail.
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(keyreg.processId(), slave), 30000);

    QCOMPARE(::kill(pid_t(keyreg.processId()), SIGTERM), 0);
    QVERIFY(keyreg.waitForFinished(30000));
    QVERIFY2(keyreg.exitStatus() == QProcess::NormalExit, "closed, not killed, by the signal");
    QVERIFY2(keyreg.exitCode() == 0, keyreg.readAllStandardError().constData());
    sim.terminate();
    QVERIFY(sim.waitForFinished(30000));

    QFile ini(at(settings));
    // On failure the message lists every file in the temporary folder, which shows where the
    // settings went instead.
    QVERIFY2(ini.open(QIODevice::ReadOnly), qPrintable(filesBelow(dir.path()).join(' ')));
    // Opened without the Text flag, so the CRLF line ends are compared as stored. The port is
    // saved under its link name, not its device path.
    QVERIFY(ini.readAll().startsWith("[COMPORT]\r\nPortName=COM3\r\n"));
    QFile seeded(at(sample));
    QVERIFY(seeded.open(QIODevice::ReadOnly));
    QCOMPARE(seeded.readAll(), table);
    QCOMPARE(filesBelow(at("usr")), shipped);  // nothing written into the prefix
}

QTEST_GUILESS_MAIN(TstPrograms)
#include "tst_programs.moc"
