// The three programs' command lines as a user meets them: run as processes with no display at
// all, --help and --version answer on standard output, a wrong option is refused with exit
// code 2, and Qt's own options reach Qt.

#include <QProcess>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    proc.setProcessEnvironment(env);
    proc.start(program, args);
    Run r;
    if (!proc.waitForFinished(30000)) {
        proc.kill();
        proc.waitForFinished();
        return r;
    }
    r.crashed = proc.exitStatus() == QProcess::CrashExit;
    r.exitCode = proc.exitCode();
    r.out = QString::fromUtf8(proc.readAllStandardOutput());
    r.err = QString::fromUtf8(proc.readAllStandardError());
    return r;
}

const QString kVersion = QStringLiteral(VRK_VERSION);

}  // namespace

class TstPrograms : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void qtOptionsReachQt_data();
    void qtOptionsReachQt();
};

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
    QTest::newRow("keyreg --help") << keyreg << QStringList{"--help"} << 0 << "~Usage: keyreg [options]"
                                   << "";
    QTest::newRow("keyreg --bogus") << keyreg << QStringList{"--bogus"} << 2 << ""
                                    << "keyreg: Unknown option 'bogus'.";
    QTest::newRow("keyreg file") << keyreg << QStringList{"a.Csv"} << 2 << ""
                                 << "keyreg: unexpected argument 'a.Csv'.";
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
    QVERIFY(r.crashed || r.exitCode != 0);
}

QTEST_GUILESS_MAIN(TstPrograms)
#include "tst_programs.moc"
