// keyreg started as a copy (settings and Dat beside it) and as an installed program (settings
// and tables in the user's folders, nothing written where it is installed): a whole run from
// the first show to Quit.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "D_Com.h"
#include "KeyregFixture.h"
#include "ModalResponder.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every file below folder, with its size and time, so that any write shows.
QStringList snapshot(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out << info.filePath() + QLatin1Char(' ') + QString::number(info.size()) + QLatin1Char(' ') +
                   QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

const QByteArray kSample = "KC:01,SAMPLE,shipped\r\n";

}  // namespace

class TestPlacesUi : public QObject {
    Q_OBJECT

private slots:
    void wholeRun_data();
    void wholeRun();
    void installedReadsAWindowsFileFromTheUsersFolder();
};

void TestPlacesUi::wholeRun_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("settings");   // where keyreg.ini must land
    QTest::addColumn<QString>("data");       // where the dialogs start, and what holds the sample
    QTest::addColumn<QString>("untouched");  // a folder nothing may be written into
    QTest::newRow("copied") << "medium/keyreg"
                            << "medium/keyreg.ini"
                            << "medium/Dat"
                            << "cfg";
    QTest::newRow("installed") << "usr/bin/keyreg"
                               << "cfg/keyreg/keyreg.ini"
                               << "data/keyreg/Dat"
                               << "usr";
}

void TestPlacesUi::wholeRun()
{
    QFETCH(QString, program);
    QFETCH(QString, settings);
    QFETCH(QString, data);
    QFETCH(QString, untouched);

    KeyregFixture f;
    const auto at = [&f](const QString& relative) { return f.dir.filePath(relative); };
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(at("cfg")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(at("data")));
    // Both layouts exist side by side; only the program's own place decides.
    QVERIFY(writeFile(at("medium/keyreg"), "ELF"));
    QVERIFY(writeFile(at("medium/Dat/sample.Csv"), kSample));
    QVERIFY(writeFile(at("usr/bin/keyreg"), "ELF"));
    QVERIFY(writeFile(at("usr/share/keyreg/Dat/sample.Csv"), kSample));
    QVERIFY(QDir().mkpath(at("cfg")));
    platform::setProgramFilePathForTests(at(program));
    const QStringList before = snapshot(at(untouched));

    ModalResponder boxes;
    TfrmMain* w = f.createWindow();
    w->show();
    w->activateWindow();
    QTRY_COMPARE(w->StatusText(0), QStringLiteral("COM3:OK"));
    QCOMPARE(w->DialogInitialDir(), at(data) + QLatin1Char('/'));
    QFile sample(at(data) + QStringLiteral("/sample.Csv"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    QCOMPARE(sample.readAll(), kSample);
    w->mmQuit->trigger();
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(boxes.seen().empty());

    QFile ini(at(settings));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().startsWith("[COMPORT]\r\nPortName=COM3\r\n"));
    QCOMPARE(snapshot(at(untouched)), before);
    QVERIFY(!QFile::exists(at("usr/bin/keyreg.ini")));
}

void TestPlacesUi::installedReadsAWindowsFileFromTheUsersFolder()
{
    KeyregFixture f(false);
    const auto at = [&f](const QString& relative) { return f.dir.filePath(relative); };
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(at("cfg")));
    QVERIFY(writeFile(at("usr/bin/keyreg"), "ELF"));
    QVERIFY(QDir().mkpath(at("usr/share/keyreg/Dat")));
    platform::setProgramFilePathForTests(at("usr/bin/keyreg"));
    // As the Windows program leaves it: CP932, CR LF, names in another case, blanks around values.
    QVERIFY(writeFile(at("cfg/keyreg/keyreg.ini"),
                      "[comport]\r\nportname=COM7\r\nBaudRate = 9600\r\n"
                      "SendHead=\x96\xB3\x82\xB5\r\n[FILE]\r\nDataFile=C:\\Dat\\a.Csv\r\n"));
    f.createWindow();
    QCOMPARE(RS232C.PortName, std::string("COM7"));
    QCOMPARE(RS232C.BaudRate, 9600);
    QCOMPARE(RS232C.SendHead, std::string("\x96\xB3\x82\xB5"));
    QCOMPARE(DataFile, std::string("C:\\Dat\\a.Csv"));
}

QTEST_MAIN(TestPlacesUi)
#include "tst_places_ui.moc"
