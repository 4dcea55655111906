// Splitting the install menu's command lines into a program and arguments: the argument quoting
// rules, the program token (quoted, unquoted with the longer-prefix fallback for paths with
// spaces), backslashes made slashes, PATH lookup, the folder opener, and shell metacharacters
// that stay plain text. Program files are real files in a temporary folder.

#include "CommandLine.h"
#include "LaunchFixture.h"

#include <QTemporaryDir>
#include <QTest>

using launchpanel::ProgramCall;

// Feeds command-line texts to launchpanel::splitArguments and launchpanel::splitCommandLine and
// compares the results with tables of expected values. The first test needs no files, while the
// second checks programs that really exist in a temporary folder. initTestCase builds that folder,
// makes it the working folder and replaces PATH before the tests run, and cleanupTestCase puts
// both back. The tables write the folder as %R, and the test body fills in its real path just
// before the call and the comparison.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void splitArguments_data();
    void splitArguments();
    void splitCommandLine_data();
    void splitCommandLine();

private:
    // The text comes in by value because replace() changes the string in place, so the caller's
    // row text stays as it was.
    QString fill(QString text) const { return text.replace(QStringLiteral("%R"), m_root.path()); }

    QTemporaryDir m_root;
    QString m_oldCwd;
    QByteArray m_oldPath;
};

void TestCommandLine::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString r = m_root.path();
    for (const QString& exe : {r + "/bin/tool", r + "/My Apps/vrkApp/Setup.exe", r + "/a b/c d/run",
                               r + "/pathbin/lp-tool", r + "/pathbin/xdg-open"})
        QVERIFY(lptest::writeInstaller(exe, r + "/unused"));
    QVERIFY(QDir().mkpath(r + "/My")); // a folder where the first token of an unquoted path ends
    QVERIFY(QDir().mkpath(r + "/docs folder"));
    QVERIFY(lptest::writeBytes(r + "/notexec.txt", "plain\n"));
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(r));
    m_oldPath = qgetenv("PATH");
    // The root itself is on PATH so that notexec.txt lies in a searched folder. Its row then fails
    // because the file cannot run, not because it was never seen. No system folder is left in
    // PATH, so nothing installed on the machine can match.
    qputenv("PATH", QFile::encodeName(r + "/pathbin:" + r));
}

void TestCommandLine::cleanupTestCase()
{
    qputenv("PATH", m_oldPath);
    QDir::setCurrent(m_oldCwd);
}

void TestCommandLine::splitArguments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blanks only") << " \t  " << QStringList{};
    QTest::newRow("blanks and tabs separate") << "a b  c\td" << QStringList{"a", "b", "c", "d"};
    QTest::newRow("quoted with blanks") << R"("a b c" d e)" << QStringList{"a b c", "d", "e"};
    // Backslashes count only in front of a quote: \" inside quotes gives a plain quote, and "\\"
    // gives one backslash and then closes.
    QTest::newRow("escaped quote, lone backslash")
        << R"("ab\"c" "\\" d)" << QStringList{R"(ab"c)", R"(\)", "d"};
    QTest::newRow("backslashes literal, embedded quotes")
        << R"(a\\\b d"e f"g h)" << QStringList{R"(a\\\b)", "de fg", "h"};
    // Three backslashes and a quote give one backslash and a plain quote. No quoted part opens, so
    // the blank after b still separates.
    QTest::newRow("odd backslashes before quote") << R"(a\\\"b c d)" << QStringList{R"(a\"b)", "c", "d"};
    // Four backslashes give two, and the quote after them is a real one, so "b c" stays together
    // in the first argument.
    QTest::newRow("even backslashes before quote")
        << R"(a\\\\"b c" d e)" << QStringList{R"(a\\b c)", "d", "e"};
    // In a"b"" c d the second quote of the pair adds a plain quote and also ends the quoted part.
    // The blank after it therefore separates, giving ab", c and d rather than one long argument.
    QTest::newRow("doubled quote inside quotes") << R"(a"b"" c d)" << QStringList{R"(ab")", "c", "d"};
    QTest::newRow("empty quoted argument") << R"(a "" b)" << QStringList{"a", "", "b"};
    QTest::newRow("unterminated quote") << R"(x "rest of it)" << QStringList{"x", "rest of it"};
    // The last backslash has no quote after it and is kept. The blank in Program Files splits
    // here, because joining a path with blanks is done only for the program in splitCommandLine.
    QTest::newRow("windows path stays as written")
        << R"(C:\Program Files\x\)" << QStringList{R"(C:\Program)", R"(Files\x\)"};
    QTest::newRow("single quotes are plain") << "'one two'" << QStringList{"'one", "two'"};
    QTest::newRow("shell metacharacters are plain")
        << "a;b $(touch x) | c && d `id` > out"
        << QStringList{"a;b", "$(touch", "x)", "|", "c", "&&", "d", "`id`", ">", "out"};
    QTest::newRow("japanese text") << "本 \"ア プ\"" << QStringList{"本", "ア プ"};
}

void TestCommandLine::splitArguments()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(launchpanel::splitArguments(text), expected);
}

void TestCommandLine::splitCommandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("quoted program") << R"("%R/My Apps/vrkApp/Setup.exe" /S x)" << true
                                    << "%R/My Apps/vrkApp/Setup.exe" << QStringList{"/S", "x"};
    QTest::newRow("quoted, backslashes")
        << R"("%R\My Apps\vrkApp\Setup.exe")" << true << "%R/My Apps/vrkApp/Setup.exe" << QStringList{};
    QTest::newRow("quoted, arguments right after")
        << R"("%R/bin/tool"one two)" << true << "%R/bin/tool" << QStringList{"one", "two"};
    // %R/My exists but is a folder, so it must not be taken as the program. The token grows to the
    // next blank, and %R/My Apps/vrkApp/Setup.exe is a file, which leaves --quiet as the argument.
    QTest::newRow("unquoted with a space, first token a folder")
        << R"(%R/My Apps/vrkApp\Setup.exe --quiet)" << true << "%R/My Apps/vrkApp/Setup.exe"
        << QStringList{"--quiet"};
    // The token has to grow twice: %R/a and %R/a b/c are no files, %R/a b/c d/run is.
    QTest::newRow("unquoted, two spaces in the path")
        << R"(%R/a b/c d/run one "two three")" << true << "%R/a b/c d/run" << QStringList{"one", "two three"};
    QTest::newRow("first token names the file")
        << "%R/bin/tool x y" << true << "%R/bin/tool" << QStringList{"x", "y"};
    QTest::newRow("leading blanks") << "   %R/bin/tool a" << true << "%R/bin/tool" << QStringList{"a"};
    QTest::newRow("relative, against the working folder")
        << R"(bin\tool q)" << true << "%R/bin/tool" << QStringList{"q"};
    QTest::newRow("bare name from PATH") << "lp-tool -v" << true << "%R/pathbin/lp-tool" << QStringList{"-v"};
    QTest::newRow("PATH skips files that cannot run")
        << "notexec.txt" << false << "notexec.txt" << QStringList{};
    // When no longer prefix is a file either, the result falls back to the first token with its
    // slashes turned, and the rest is still split into arguments.
    QTest::newRow("no such file") << R"(%R\nothing\here.exe a)" << false << "%R/nothing/here.exe"
                                  << QStringList{"a"};
    QTest::newRow("a folder") << "%R/bin" << false << "%R/bin" << QStringList{};
    QTest::newRow("empty") << "" << false << "" << QStringList{};
    QTest::newRow("blanks only") << "   " << false << "" << QStringList{};
    // For the folder opener the whole rest of the line is one folder, so the blank in it does not
    // split. Its backslashes become slashes too, unlike those in ordinary arguments, and the
    // closing one stays as a slash.
    QTest::newRow("folder opener, unquoted folder with blank")
        << R"(explorer.exe %R\docs folder\)" << true << "%R/pathbin/xdg-open"
        << QStringList{"%R/docs folder/"};
    QTest::newRow("folder opener, any case, quoted folder")
        << R"(EXPLORER.EXE  "%R\docs folder" )" << true << "%R/pathbin/xdg-open"
        << QStringList{"%R/docs folder"};
    QTest::newRow("folder opener with a Windows folder")
        << R"(C:\Windows\explorer.exe docs)" << true << "%R/pathbin/xdg-open" << QStringList{"docs"};
    QTest::newRow("shell metacharacters as arguments")
        << "%R/bin/tool ; rm -rf / $(id) | cat" << true << "%R/bin/tool"
        << QStringList{";", "rm", "-rf", "/", "$(id)", "|", "cat"};
    // Without a blank the semicolon belongs to the file name, and no file is called tool;id, so
    // bin/tool must not be found in its place.
    QTest::newRow("metacharacters glued to the program")
        << "%R/bin/tool;id" << false << "%R/bin/tool;id" << QStringList{};
}

void TestCommandLine::splitCommandLine()
{
    QFETCH(QString, line);
    QFETCH(bool, found);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    // The expected arguments need the real folder as well, since the folder opener rows name it
    // there.
    for (QString& a : arguments)
        a = fill(a);
    const ProgramCall call = launchpanel::splitCommandLine(fill(line));
    QCOMPARE(call.found, found);
    QCOMPARE(call.program, fill(program));
    QCOMPARE(call.arguments, arguments);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_lp_commandline.moc"
