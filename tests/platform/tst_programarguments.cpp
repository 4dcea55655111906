// The command-line conventions every program shares: help, version, Qt's own options passing
// through, and usage errors with exit code 2, all without an application object.

#include "ProgramArguments.h"

#include <QTest>

// Runs lists of arguments through platform::prepareParser and platform::parseArguments and checks
// the result they hand back: whether to run, the exit code, and the text for standard output and
// standard error. The outcome rows feed one test body, which builds a new parser for each row. The
// other tests cover the optional switches of the two calls: positional arguments allowed, and Qt's
// options left out. QT_STYLE_OVERRIDE is shared by the whole process and affects the result, so
// the tests that depend on it set or clear it themselves.
class TstProgramArguments : public QObject {
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
    void positionalWhenAllowed();
    void qtOptionsOnlyWhereAsked();
};

void TstProgramArguments::outcome_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // a part of standard output
    QTest::addColumn<QString>("error");   // a part of standard error
    QTest::addColumn<bool>("styleGiven");

    // Joined to the expected error after a line break, so those rows also pin the hint as the line
    // following the message.
    const QString tryHelp = QStringLiteral("Try 'prog --help' for more information.");
    QTest::newRow("nothing") << QStringList{} << true << 0 << ""
                             << "" << false;
    QTest::newRow("--help") << QStringList{"--help"} << false << 0 << "Usage: prog [options]"
                            << "" << false;
    QTest::newRow("-h") << QStringList{"-h"} << false << 0 << "A test program."
                        << "" << false;
    QTest::newRow("--version") << QStringList{"--version"} << false << 0 << "Prog Ver.1\n"
                               << "" << false;
    QTest::newRow("-v") << QStringList{"-v"} << false << 0 << "Prog Ver.1\n"
                        << "" << false;
    QTest::newRow("-platform X") << QStringList{"-platform", "offscreen"} << true << 0 << ""
                                 << "" << false;
    QTest::newRow("--platform=X") << QStringList{"--platform=offscreen"} << true << 0 << ""
                                  << "" << false;
    // Both spellings, a separate value and one after '=', have to set styleGiven, while -platform
    // leaves it false.
    QTest::newRow("-style X") << QStringList{"-style", "Windows"} << true << 0 << ""
                              << "" << true;
    QTest::newRow("-style=X") << QStringList{"-style=Windows"} << true << 0 << ""
                              << "" << true;
    // Each word has to be taken as one long option despite its single dash; split into short
    // options, -reverse would begin with an unknown 'r'.
    QTest::newRow("switches") << QStringList{"-reverse", "-widgetcount", "-sync"} << true << 0 << ""
                              << "" << false;
    QTest::newRow("unknown") << QStringList{"--bogus"} << false << 2 << ""
                             << "prog: Unknown option 'bogus'.\n" + tryHelp << false;
    QTest::newRow("unknown short") << QStringList{"-x"} << false << 2 << ""
                                   << "Unknown option 'x'" << false;
    QTest::newRow("missing value") << QStringList{"-platform"} << false << 2 << ""
                                   << "Missing value after '-platform'" << false;
    QTest::newRow("argument") << QStringList{"file.Csv"} << false << 2 << ""
                              << "prog: unexpected argument 'file.Csv'.\n" + tryHelp << false;
    // The style value is present here, so only --help ends the run, with exit code 0.
    QTest::newRow("help wins") << QStringList{"-style", "X", "--help"} << false << 0 << "Usage:"
                               << "" << false;
}

void TstProgramArguments::outcome()
{
    QFETCH(QStringList, args);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QFETCH(bool, styleGiven);

    // A value inherited from the caller's environment would count as a style given and fail the
    // rows that expect false.
    qunsetenv("QT_STYLE_OVERRIDE");
    QCommandLineParser parser;
    platform::prepareParser(parser, QStringLiteral("A test program."), true);
    // The first element stands for the program's own path, as in argv, and is not treated as an
    // argument.
    const platform::ParsedArguments r =
        platform::parseArguments(parser, QStringList{"/x/prog"} + args, "prog", "Prog Ver.1");
    QCOMPARE(r.run, run);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.output.contains(output), qPrintable(r.output));
    QVERIFY2(r.error.contains(error), qPrintable(r.error));
    // contains() accepts an empty expected text whatever the output is; comparing emptiness
    // catches output or errors where a row expects none.
    QCOMPARE(r.output.isEmpty(), output.isEmpty());
    QCOMPARE(r.error.isEmpty(), error.isEmpty());
    if (run)
        QCOMPARE(r.styleGiven, styleGiven);
    // The parser's help never offers Qt's options it cannot list, nor shows the hidden ones.
    QVERIFY(!r.output.contains("help-all"));
    QVERIFY(!r.output.contains("platformtheme"));
}

void TstProgramArguments::positionalWhenAllowed()
{
    QCommandLineParser parser;
    platform::prepareParser(parser, QString(), true);
    const platform::ParsedArguments r =
        platform::parseArguments(parser, {"prog", "a", "b"}, "prog", "v", true);
    QVERIFY(r.run);
    // The parser keeps what it parsed, so the caller reads the positional arguments from it, in
    // order.
    QCOMPARE(parser.positionalArguments(), QStringList({"a", "b"}));
}

void TstProgramArguments::qtOptionsOnlyWhereAsked()
{
    QCommandLineParser parser;
    platform::prepareParser(parser, QString(), false);
    const platform::ParsedArguments r =
        platform::parseArguments(parser, {"prog", "-style", "X"}, "prog", "v");
    QCOMPARE(r.exitCode, 2);
    // The message names the whole word 'style', not its first letter, even when Qt's options are
    // not registered.
    QVERIFY(r.error.contains("Unknown option 'style'"));

    qputenv("QT_STYLE_OVERRIDE", "Windows");
    QCommandLineParser withQt;
    platform::prepareParser(withQt, QString(), true);
    // No -style on the command line: the environment variable alone sets styleGiven.
    QVERIFY(platform::parseArguments(withQt, {"prog"}, "prog", "v").styleGiven);
    qunsetenv("QT_STYLE_OVERRIDE");
}

QTEST_GUILESS_MAIN(TstProgramArguments)
#include "tst_programarguments.moc"
