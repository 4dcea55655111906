// Where keyreg's settings file and data folder are: beside a copied program, in the user's
// folders for an installed one, and the one-time filling of the user's data folder.

#include "FilePlaces.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace {

// Checks the places functions against real files in a temporary folder. init() runs before each
// row or test, makes a new folder and points HOME and the XDG variables into it, so the cases
// neither see each other's files nor touch the real user's folders. A table is filled before
// init() has run for its rows, so path() and root() cannot be used there; the tables write "~/"
// instead, and the tests replace it with root(). The later tests build a small installation or a
// portable copy, call the function and look at what is on disk.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The parent folders are made on the way, so a test can name a deep path without preparing it.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a missing file is noticed only when the expected
// content is not empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TstFilePlaces : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;  // a fresh one for every case
    QString path(const QString& relative) const { return m_tmp->filePath(relative); }
    // Ends in a slash because it replaces "~/" together with its slash.
    QString root() const { return m_tmp->path() + QLatin1Char('/'); }

private slots:
    void init();
    void places_data();
    void places();
    void userFoldersFollowXdg_data();
    void userFoldersFollowXdg();
    void seedsOnce();
    void portableSeedsNothing();
    void makeFolderIsPrivate();
};

void TstFilePlaces::init()
{
    // Replacing the old object removes its folder with everything in it.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // The environment belongs to the whole process. Setting the three variables again here undoes
    // what userFoldersFollowXdg() changed for the row before.
    qputenv("HOME", QFile::encodeName(path("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("cfg")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
}

void TstFilePlaces::places_data()
{
    QTest::addColumn<QString>("program");      // below the temporary folder
    QTest::addColumn<QStringList>("folders");  // made beside it first
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("settings");  // "~/" is the temporary folder
    QTest::addColumn<QString>("data");

    // Without an installation around it, the program keeps both places beside itself, and the
    // settings file takes the program's name.
    QTest::newRow("copied to a medium") << "medium/keyreg" << QStringList{} << false << "~/medium/keyreg.ini"
                                        << "~/medium/Dat";
    // share/keyreg is next to the program's folder here, but that folder is not called bin, so
    // this does not count as installed.
    QTest::newRow("build folder") << "build/keyreg/keyreg" << QStringList{"build/share/keyreg"} << false
                                  << "~/build/keyreg/keyreg.ini"
                                  << "~/build/keyreg/Dat";
    // A bin folder alone is not enough either; share/keyreg must stand beside it.
    QTest::newRow("a bin/ of its own")
        << "home/bin/keyreg" << QStringList{} << false << "~/home/bin/keyreg.ini"
        << "~/home/bin/Dat";
    QTest::newRow("installed") << "usr/bin/keyreg" << QStringList{"usr/share/keyreg/Dat"} << true
                               << "~/cfg/keyreg/keyreg.ini"
                               << "~/data/keyreg/Dat";
    // The prefix does not matter, and share/keyreg counts even without a Dat folder in it.
    QTest::newRow("other prefix") << "opt/kx/bin/keyreg" << QStringList{"opt/kx/share/keyreg"} << true
                                  << "~/cfg/keyreg/keyreg.ini"
                                  << "~/data/keyreg/Dat";
    // Renaming the program changes the name of the settings file, while the folders stay keyreg.
    QTest::newRow("renamed, installed")
        << "usr/bin/keyreg2" << QStringList{"usr/share/keyreg"} << true << "~/cfg/keyreg/keyreg2.ini"
        << "~/data/keyreg/Dat";
    QTest::newRow("other program's share")
        << "usr/bin/keyreg" << QStringList{"usr/share/other"} << false << "~/usr/bin/keyreg.ini"
        << "~/usr/bin/Dat";
}

void TstFilePlaces::places()
{
    QFETCH(QString, program);
    QFETCH(QStringList, folders);
    QFETCH(bool, installed);
    QFETCH(QString, settings);
    QFETCH(QString, data);

    for (const QString& f : folders)
        QVERIFY(QDir().mkpath(path(f)));
    QVERIFY(writeFile(path(program), "ELF"));
    QCOMPARE(places::isInstalled(path(program)), installed);
    // replace() changes the string in place, which is harmless because QFETCH made a local copy of
    // the table's value.
    QCOMPARE(places::settingsFile(path(program)), settings.replace("~/", root()));
    QCOMPARE(places::dataFolder(path(program)), data.replace("~/", root()));
}

void TstFilePlaces::userFoldersFollowXdg_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("dataHome");
    // The slash at the end of a variable's value is dropped from the result.
    QTest::newRow("set") << QByteArray("/x/cfg") << QByteArray("/x/data/") << "/x/cfg"
                         << "/x/data";
    // A null QByteArray stands for an unset variable, and the defaults below HOME apply.
    QTest::newRow("unset") << QByteArray() << QByteArray() << "~/home/.config"
                           << "~/home/.local/share";
    // Relative values are treated like unset ones, so the result does not depend on the current
    // folder.
    QTest::newRow("relative is ignored") << QByteArray("cfg") << QByteArray("./data") << "~/home/.config"
                                         << "~/home/.local/share";
}

void TstFilePlaces::userFoldersFollowXdg()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, data);
    QFETCH(QString, configHome);
    QFETCH(QString, dataHome);
    // isNull() rather than isEmpty(), so that a row could also set a variable to an empty value.
    if (config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
    if (data.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", data);
    QCOMPARE(places::configHome(), configHome.replace("~/", root()));
    QCOMPARE(places::dataHome(), dataHome.replace("~/", root()));
}

void TstFilePlaces::seedsOnce()
{
    const QString program = path("usr/bin/keyreg");
    QVERIFY(writeFile(program, "ELF"));
    // Writing this file also creates share/keyreg beside bin, which is what makes the program
    // count as installed.
    QVERIFY(writeFile(path("usr/share/keyreg/Dat/sample.Csv"), "KC:01,a,b\r\n"));
    QVERIFY(writeFile(path("usr/share/keyreg/Dat/second.Csv"), "KC:01,c,d\r\n"));
    const QString dat = path("data/keyreg/Dat");

    QVERIFY(places::seedDataFolder(program));
    // entryList() sorts by name, so the order is fixed.
    QCOMPARE(QDir(dat).entryList(QDir::Files), QStringList({"sample.Csv", "second.Csv"}));
    QCOMPARE(readFile(dat + "/sample.Csv"), QByteArray("KC:01,a,b\r\n"));

    // The user's changes and deletions stand; the shipped files are not brought back.
    QVERIFY(writeFile(dat + "/sample.Csv", "KC:01,mine\r\n"));
    QVERIFY(QFile::remove(dat + "/second.Csv"));
    // The second call finds the folder in place, copies nothing and still reports success.
    QVERIFY(places::seedDataFolder(program));
    QCOMPARE(QDir(dat).entryList(QDir::Files), QStringList({"sample.Csv"}));
    QCOMPARE(readFile(dat + "/sample.Csv"), QByteArray("KC:01,mine\r\n"));
    // The shipped file keeps its content after the user's copy was overwritten, so the seeding
    // made real copies, not links.
    QCOMPARE(readFile(path("usr/share/keyreg/Dat/sample.Csv")), QByteArray("KC:01,a,b\r\n"));
}

void TstFilePlaces::portableSeedsNothing()
{
    const QString program = path("medium/keyreg");
    QVERIFY(writeFile(program, "ELF"));
    QVERIFY(writeFile(path("medium/Dat/sample.Csv"), "KC:01\r\n"));
    // Having nothing to seed counts as success.
    QVERIFY(places::seedDataFolder(program));
    QVERIFY(!QFileInfo::exists(path("data")));
    // The program's folder gains nothing either, not even a settings file.
    QCOMPARE(QDir(path("medium")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"Dat", "keyreg"}));
}

void TstFilePlaces::makeFolderIsPrivate()
{
    // cfg is made by plain mkpath() first, so makeFolder() has two levels to create below an
    // existing one.
    QVERIFY(QDir().mkpath(path("cfg")));
    QVERIFY(places::makeFolder(path("cfg/keyreg/sub")));
    // Both new levels are checked, since a mode set on the deepest folder alone would leave its
    // parent open to others.
    for (const char* made : {"cfg/keyreg", "cfg/keyreg/sub"}) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path(made)).constData(), &st), 0);
        // The mask removes the file type bits, leaving the permissions: 0700 lets in the owner
        // alone.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }
    QVERIFY(places::makeFolder(path("cfg/keyreg")));  // already there
    QVERIFY(writeFile(path("afile"), "x"));
    // A plain file in the middle of the path cannot become a folder, and that must come back as
    // false.
    QVERIFY(!places::makeFolder(path("afile/below")));
}

QTEST_GUILESS_MAIN(TstFilePlaces)
#include "tst_fileplaces.moc"
