// The install menu's settings: the file's name beside the program, the default installer,
// the profile rules as the menu sees them (blanks, quotes, empty value against missing key,
// case of section and key names, the 2047-byte cut, CP932 text), the file as Windows editors
// save it (bare CR line ends, UTF-8 with a byte-order mark, UTF-16LE) and the command lines that
// the driver and documents buttons form.

#include "LaunchFixture.h"
#include "MenuSettings.h"

#include <QTemporaryDir>
#include <QTest>

using launchpanel::MenuSettings;

// Checks the settings functions on their own, with no window. Qt Test calls each private slot, and
// a slot ending in _data fills a table whose rows go one at a time to the slot of the same name
// without that ending. The tests that need a file write launchpanel.ini into a temporary folder
// and pass a program path in that folder; the program itself is never created, as its path serves
// just to find the settings. The command line tests fill a MenuSettings by hand instead. The slots
// share no state, so each can run alone.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void settingsFilePath_data();
    void settingsFilePath();
    void defaultAppFile();
    void noSettingsFile();
    void readValue_data();
    void readValue();
    void allKeysRead();
    void windowsFileForms_data();
    void windowsFileForms();
    void bitChoice_data();
    void bitChoice();
    void usbCommandLine_data();
    void usbCommandLine();
    void documentsCommandLine();
};

void TestSettings::settingsFilePath_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("ini");
    QTest::newRow("no extension") << "/opt/m/launchpanel"
                                  << "/opt/m/launchpanel.ini";
    QTest::newRow("exe") << "/opt/m/launchpanel.exe"
                         << "/opt/m/launchpanel.ini";
    // The dot belongs to the folder. A cut at the last dot of the whole path would give
    // /opt/m.ini.
    QTest::newRow("dot in folder only") << "/opt/m.v2/launchpanel"
                                        << "/opt/m.v2/launchpanel.ini";
    // Just .exe is replaced, so menu.v2.exe gives menu.v2.ini and not menu.ini.
    QTest::newRow("last extension only") << "/opt/m/menu.v2.exe"
                                         << "/opt/m/menu.v2.ini";
}

void TestSettings::settingsFilePath()
{
    QFETCH(QString, program);
    QFETCH(QString, ini);
    QCOMPARE(launchpanel::settingsFilePath(program), ini);
}

void TestSettings::defaultAppFile()
{
    // The program's name is dropped and vrkApp\Setup.exe is put behind its folder. The backslash
    // stays as it is, so the result mixes both separators, and the blank in the folder gets no
    // quotes.
    QCOMPARE(launchpanel::defaultAppFile("/media/cd rom/launchpanel"),
             QString("/media/cd rom/vrkApp\\Setup.exe"));
}

void TestSettings::noSettingsFile()
{
    QTemporaryDir dir;
    const QString program = dir.filePath("launchpanel");
    const MenuSettings s = launchpanel::readMenuSettings(program);
    QCOMPARE(s.APP_FILE, dir.path() + "/vrkApp\\Setup.exe");
    // Without a file APP_FILE is the one member with a default; the other ten stay empty.
    for (const QString& v : {s.VRK_LOGO, s.USB_PATH, s.USB_FILE, s.USB_CMT_, s.APP_NAME, s.APP_IMG_,
                             s.APP_CMT_, s.DOC_PATH, s.DOC_CMT_, s.URL_ADRS})
        QVERIFY(v.isEmpty());
}

void TestSettings::readValue_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("appFile"); // "<default>" for the default
    QTest::addColumn<QString>("appName");

    // A key that is present with nothing behind it replaces the default with an empty string, so
    // the default steps in for a missing key only.
    QTest::newRow("empty value is not missing") << QStringList{"[FILE]", "APP_FILE="} << ""
                                                << "";
    QTest::newRow("blank value is empty") << QStringList{"[FILE]", "APP_FILE=  \t "} << ""
                                          << "";
    QTest::newRow("missing key keeps the default") << QStringList{"[FILE]", "APP_NAME=x"} << "<default>"
                                                   << "x";
    QTest::newRow("blanks and tabs around dropped")
        << QStringList{"[FILE]", "APP_NAME = \t My App \t", "APP_FILE=\tinst\\Setup.exe  "}
        << "inst\\Setup.exe"
        << "My App";
    // Blanks are trimmed before the quotes come off, so the blanks inside the quotes survive.
    QTest::newRow("one pair of double quotes removed")
        << QStringList{"[FILE]", "APP_NAME=\"  Quoted  \""} << "<default>"
        << "  Quoted  ";
    QTest::newRow("one pair of single quotes removed")
        << QStringList{"[FILE]", "APP_NAME='Single'"} << "<default>"
        << "Single";
    // Of the two pairs around the word the outer one goes and the inner one remains as text.
    QTest::newRow("only one pair") << QStringList{"[FILE]", "APP_NAME=\"\"twice\"\""} << "<default>"
                                   << "\"twice\"";
    QTest::newRow("names without regard to case")
        << QStringList{"[file]", "app_name=lower", "App_File=x.sh"} << "x.sh"
        << "lower";
    // The empty APP_FILE under [OTHER] would wipe out the default if keys were taken from the
    // wrong section.
    QTest::newRow("other sections ignored")
        << QStringList{"[OTHER]", "APP_NAME=wrong", "APP_FILE=", "[FILE]", "APP_NAME=right"} << "<default>"
        << "right";
    // Real keys such as APP_IMG_ and USB_CMT_ end in an underscore, so APP_FILE_ must not be taken
    // for APP_FILE.
    QTest::newRow("trailing underscore is part of the name")
        << QStringList{"[FILE]", "APP_FILE_=x", "APP_NAME_=y"} << "<default>"
        << "";
    // The half-width letters take one byte each in CP932 and the others two. The circled digit is
    // in CP932 but not in plain JIS X 0208, so a stricter Shift_JIS table would lose it.
    QTest::newRow("CP932 text") << QStringList{"[FILE]", "APP_NAME=本アプリ ｱﾌﾟﾘ①～"} << "<default>"
                                << "本アプリ ｱﾌﾟﾘ①～";
    // The second byte of ソ in CP932 is 0x5C, the code of the backslash. Code that handles
    // separators byte by byte before decoding would break this path.
    QTest::newRow("backslash kept") << QStringList{"[FILE]", "APP_FILE=D:\\ソフト\\Setup.exe"}
                                    << "D:\\ソフト\\Setup.exe"
                                    << "";
}

void TestSettings::readValue()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, appFile);
    QFETCH(QString, appName);
    QTemporaryDir dir;
    const QString program = dir.filePath("launchpanel");
    QVERIFY(lptest::writeIni(dir.filePath("launchpanel.ini"), lines));
    const MenuSettings s = launchpanel::readMenuSettings(program);
    // The temporary folder's name is known only at run time, so the table holds a marker and the
    // real default is built here.
    QCOMPARE(s.APP_FILE, appFile == "<default>" ? dir.path() + "/vrkApp\\Setup.exe" : appFile);
    QCOMPARE(s.APP_NAME, appName);
}

void TestSettings::allKeysRead()
{
    QTemporaryDir dir;
    const QString program = dir.filePath("launchpanel");
    // 3000 letters exceed the limit, so the last 953 must be dropped and 2047 remain. Each letter
    // is one byte in CP932, so this does not tell a cut by bytes from a cut by characters.
    const QString longValue(3000, u'a');
    QVERIFY(
        lptest::writeIni(dir.filePath("launchpanel.ini"),
                         {"[FILE]", "VRK_LOGO=logo.bmp", "APP_NAME=name", "APP_FILE=file", "APP_IMG_=img.jpg",
                          "APP_CMT_=cmt", "USB_PATH=drv\\MCP2221\\", "USB_FILE=setup.exe", "USB_CMT_=c.txt",
                          "DOC_PATH=docs", "DOC_CMT_=doc cmt", "URL_ADRS=" + longValue}));
    const MenuSettings s = launchpanel::readMenuSettings(program);
    QCOMPARE(s.VRK_LOGO, QString("logo.bmp"));
    QCOMPARE(s.APP_NAME, QString("name"));
    QCOMPARE(s.APP_FILE, QString("file"));
    QCOMPARE(s.APP_IMG_, QString("img.jpg"));
    QCOMPARE(s.APP_CMT_, QString("cmt"));
    QCOMPARE(s.USB_PATH, QString("drv\\MCP2221\\"));
    QCOMPARE(s.USB_FILE, QString("setup.exe"));
    QCOMPARE(s.USB_CMT_, QString("c.txt"));
    QCOMPARE(s.DOC_PATH, QString("docs"));
    QCOMPARE(s.DOC_CMT_, QString("doc cmt"));
    QCOMPARE(s.URL_ADRS, QString(2047, u'a'));
}

void TestSettings::windowsFileForms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString text = QStringLiteral("[FILE]\r\nAPP_NAME=本アプリ ｱﾌﾟﾘ①～\r\n"
                                        "USB_PATH=D:\\ドライバ\\MCP2221\\\r\nAPP_FILE=\"D:\\ソフト\\Setup.exe\"\r\n");
    // The byte-order mark FF FE comes first, then the low byte of each unit before the high one:
    // 本, U+672C, becomes 2C 67.
    QByteArray utf16("\xFF\xFE");
    for (const QChar c : text) {
        utf16 += char(c.unicode() & 0xFF);
        utf16 += char(c.unicode() >> 8);
    }
    QTest::newRow("CP932, CR LF") << platform::toCp932(text);
    // The line ends are changed before the encoding. No LF is left, so a reader that splits at LF
    // alone would see one single line.
    QTest::newRow("CP932, bare CR")
        << platform::toCp932(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\r")));
    QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QTest::newRow("UTF-16LE") << utf16;
}

void TestSettings::windowsFileForms()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(lptest::writeBytes(dir.filePath("launchpanel.ini"), bytes));
    const MenuSettings s = launchpanel::readMenuSettings(dir.filePath("launchpanel"));
    // All four forms must give the same three values; APP_FILE also loses the quotes it has in the
    // file.
    QCOMPARE(s.APP_NAME, QStringLiteral("本アプリ ｱﾌﾟﾘ①～"));
    QCOMPARE(s.USB_PATH, QStringLiteral("D:\\ドライバ\\MCP2221\\"));
    QCOMPARE(s.APP_FILE, QStringLiteral("D:\\ソフト\\Setup.exe"));
}

void TestSettings::bitChoice_data()
{
    QTest::addColumn<QString>("usbPath");
    QTest::addColumn<bool>("offered");
    QTest::newRow("folder named after the chip") << "D:\\Driver\\MCP2221\\" << true;
    // The chip's name counts anywhere in the path, not just as a whole folder name.
    QTest::newRow("chip name inside a word") << "drv\\xMCP2221A_v2\\" << true;
    // The comparison minds the case, unlike the one for section and key names.
    QTest::newRow("lower case") << "D:\\Driver\\mcp2221\\" << false;
    QTest::newRow("mixed case") << "D:\\Driver\\Mcp2221\\" << false;
    QTest::newRow("broken name") << "D:\\MCP 2221\\" << false;
    QTest::newRow("other chip") << "D:\\FT232\\" << false;
}

void TestSettings::bitChoice()
{
    QFETCH(QString, usbPath);
    QFETCH(bool, offered);
    MenuSettings s;
    s.USB_PATH = usbPath;
    QCOMPARE(launchpanel::offersBitChoice(s), offered);
}

void TestSettings::usbCommandLine_data()
{
    QTest::addColumn<QString>("usbPath");
    QTest::addColumn<QString>("usbFile");
    QTest::addColumn<bool>("choice");
    QTest::addColumn<bool>("is64");
    QTest::addColumn<QString>("expected");
    QTest::newRow("32bit") << "D:\\MCP2221\\"
                           << "Setup.exe" << true << false << "D:\\MCP2221\\x86\\Setup.exe";
    QTest::newRow("64bit") << "D:\\MCP2221\\"
                           << "Setup.exe" << true << true << "D:\\MCP2221\\x64\\Setup.exe";
    // The 64-bit selection is set but has no effect while the choice is off.
    QTest::newRow("no choice ignores the selection")
        << "D:\\mcp2221\\"
        << "Setup.exe" << false << true << "D:\\mcp2221\\Setup.exe";
    // USB_PATH has to bring its own trailing separator: drv and inst.sh give drvinst.sh. Arguments
    // such as -q simply stay part of USB_FILE.
    QTest::newRow("plain concatenation, no separator added")
        << "drv"
        << "inst.sh -q" << false << false << "drvinst.sh -q";
}

void TestSettings::usbCommandLine()
{
    QFETCH(QString, usbPath);
    QFETCH(QString, usbFile);
    QFETCH(bool, choice);
    QFETCH(bool, is64);
    QFETCH(QString, expected);
    MenuSettings s;
    s.USB_PATH = usbPath;
    s.USB_FILE = usbFile;
    QCOMPARE(launchpanel::usbCommandLine(s, choice, is64), expected);
}

void TestSettings::documentsCommandLine()
{
    MenuSettings s;
    s.DOC_PATH = "D:\\Docs folder\\";
    // The folder follows explorer.exe without quotes, even with a blank in its name, so whoever
    // starts this line must take all the rest as one folder.
    QCOMPARE(launchpanel::documentsCommandLine(s), QString("explorer.exe D:\\Docs folder\\"));
}

// No widget is made here, so a plain core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_lp_settings.moc"
