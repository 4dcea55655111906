// A station's port patterns: where a pattern looks and what it matches, and the watch that
// reports entries as they come and go, also when the folder is made only later, or removed and
// made anew.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "StationPorts.h"

using station::PortPattern;

// The pattern tests compare strings from their tables; only watchFollowsTheFolder() makes real
// files and needs the event loop for its reports.
class TestStationPorts : public QObject {
    Q_OBJECT

private slots:
    void patternParts_data();
    void patternParts();
    void refusedPatterns_data();
    void refusedPatterns();
    void entryNames_data();
    void entryNames();
    void watchFollowsTheFolder();
};

void TestStationPorts::patternParts_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("folder");  // "LINKS": the port-link folder
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QString>("prefix");
    // The prefix is what goes before an entry's name to make the port's name: nothing for COM5,
    // "/dev/serial/by-path/" for a link in that folder.
    QTest::newRow("COM* in the port-link folder") << "COM*"
                                                  << "LINKS"
                                                  << "COM*"
                                                  << "";
    QTest::newRow("a folder of links") << "/dev/serial/by-path/*"
                                       << "/dev/serial/by-path"
                                       << "*"
                                       << "/dev/serial/by-path/";
    // For the root the folder stays "/" instead of becoming empty, and the prefix has one slash,
    // not two.
    QTest::newRow("the root") << "/tty[AU]*"
                              << "/"
                              << "tty[AU]*"
                              << "/";
}

void TestStationPorts::patternParts()
{
    QFETCH(QString, pattern);
    QFETCH(QString, folder);
    QFETCH(QString, glob);
    QFETCH(QString, prefix);
    // Set before the pattern is built, because a pattern without a folder takes its folder from
    // here. It stays set for the later tests, whose PortPatterns all name a folder and do not
    // depend on it.
    qputenv("KEYREG_PORT_DIR", "/somewhere/ports");
    const PortPattern p(pattern);
    QCOMPARE(QString::fromStdString(p.folder),
             folder == QLatin1String("LINKS") ? QStringLiteral("/somewhere/ports") : folder);
    QCOMPARE(QString::fromStdString(p.glob), glob);
    QCOMPARE(p.prefix, prefix);
    QVERIFY(station::isPortPattern(pattern));
    QVERIFY(station::portPatternError(pattern).isEmpty());
}

void TestStationPorts::refusedPatterns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("says");  // empty: accepted
    QTest::newRow("wildcard in a folder") << "/dev/*/ttyUSB0"
                                          << "wildcards go in the last part";
    // After the final slash the last part is empty, so the wildcard belongs to a folder.
    QTest::newRow("ends in a slash") << "/dev/serial*/"
                                     << "wildcards go in the last part";
    // A name without wildcards is no error, although it is no pattern either.
    QTest::newRow("a plain name") << "COM3"
                                  << "";
    QTest::newRow("a plain path") << "/dev/ttyUSB0"
                                  << "";
}

void TestStationPorts::refusedPatterns()
{
    QFETCH(QString, name);
    QFETCH(QString, says);
    const QString why = station::portPatternError(name);
    if (says.isEmpty())
        QCOMPARE(why, QString());
    else
        QVERIFY2(why.startsWith(name + QStringLiteral(": ")) && why.contains(says), qPrintable(why));
}

void TestStationPorts::entryNames_data()
{
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("matches");
    QTest::newRow("COM5") << "COM*"
                          << "COM5" << true;
    // A leading dot is matched only by a dot in the pattern, so the "*" does not take in a link
    // still under its temporary name.
    QTest::newRow("a link being made") << "COM*"
                                       << ".COM5.tmp" << false;
    QTest::newRow("another case") << "COM*"
                                  << "com5" << false;
    QTest::newRow("a dot asked for") << ".COM*"
                                     << ".COM5" << true;
    QTest::newRow("in a set") << "COM1[0-3]"
                              << "COM12" << true;
    QTest::newRow("outside a set") << "COM1[0-3]"
                                   << "COM14" << false;
    // The question mark stands for exactly one character, and "10" is two.
    QTest::newRow("one character") << "COM?"
                                   << "COM10" << false;
}

void TestStationPorts::entryNames()
{
    QFETCH(QString, glob);
    QFETCH(QString, entry);
    QFETCH(bool, matches);
    // The folder /f only makes the pattern complete; matches() is given the bare entry name.
    QCOMPARE(PortPattern(QStringLiteral("/f/") + glob).matches(entry.toStdString()), matches);
}

void TestStationPorts::watchFollowsTheFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("serial/by-path"));
    QStringList found;
    QStringList lost;
    // The callbacks hold references to found and lost, which are declared before the watch and so
    // are destroyed after it.
    station::PortPatternWatch watch(
        PortPattern(folder + QStringLiteral("/*")), [&](const QString& name) { found << name; },
        [&](const QString& name) { lost << name; });
    QVERIFY(QDir().mkpath(folder));
    // The link leads nowhere on purpose: an entry counts by its name, whether or not its target
    // exists.
    QFile::link(QStringLiteral("/nowhere"), folder + QStringLiteral("/a"));
    watch.start();
    // Compared without a wait, so start() has to report the entries already there before it
    // returns.
    QCOMPARE(found, QStringList{folder + QStringLiteral("/a")});  // there at the start

    // The folder removed: its entries are lost. Made anew (first the folder above it), what
    // appears there is found, and a temporary name is no port. The bounds are below the slow
    // look of a folder that cannot be watched: these come from inotify.
    QVERIFY(QDir(dir.filePath(QStringLiteral("serial"))).removeRecursively());
    // Both the folder and the one above it are gone now, so the watch has to pick up the path
    // again from further up.
    QTRY_COMPARE_WITH_TIMEOUT(lost, QStringList{folder + QStringLiteral("/a")}, 3000);
    QVERIFY(QDir().mkpath(folder));
    QFile::link(QStringLiteral("/nowhere"), folder + QStringLiteral("/.b.tmp"));
    // The entry gets its final name by a rename, so the watch must take a file moved into place as
    // a new entry, not only one created there. Had the temporary name been reported, the list
    // compared next would hold it too.
    QVERIFY(QFile::rename(folder + QStringLiteral("/.b.tmp"), folder + QStringLiteral("/b")));
    QTRY_COMPARE_WITH_TIMEOUT(
        found, (QStringList{folder + QStringLiteral("/a"), folder + QStringLiteral("/b")}), 3000);
    QVERIFY(QFile::remove(folder + QStringLiteral("/b")));
    // Both lists only grow, so each comparison also shows that nothing was reported twice.
    QTRY_COMPARE_WITH_TIMEOUT(
        lost, (QStringList{folder + QStringLiteral("/a"), folder + QStringLiteral("/b")}), 3000);

    // Stopped, it reports nothing more.
    watch.stop();
    QFile::link(QStringLiteral("/nowhere"), folder + QStringLiteral("/c"));
    // Runs the event loop for a while, so that a report still coming after stop() would be added
    // to found before the check.
    QTest::qWait(100);
    QCOMPARE(found.size(), 2);
}

QTEST_MAIN(TestStationPorts)
#include "tst_stationports.moc"
