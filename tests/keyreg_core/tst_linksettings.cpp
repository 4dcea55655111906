// The link settings record and its settings file: defaults, the meaning of each value to the
// port, integer reading, and files that keep everything they hold beyond our keys.

#include "LinkSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Frame.h"

namespace {

// The CP932 bytes are spelled out because the expected settings are compared byte for byte; the
// same word typed as text would take the encoding of the source file. A hex escape swallows each
// hex digit that follows it, so text placed right after one has to begin with another kind of
// character, as the \r, the blank and the dot do in the literals below.
const QByteArray kNone = "\x96\xB3\x82\xB5"; // 無し

// The file is opened without QIODevice::Text, so CR LF and LF reach the disk as given on every
// platform. A failed open ends the expression before the write, and a short write counts as
// failure. The QFile destructor closes the file, so the bytes are there when the caller goes on to
// load it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison
// against it fails with a readable message.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with the _data slot of the
// same name. init() runs before each test function and again before each data row, so no row sees
// a file that another one saved. Most tests write m_ini by hand, load it into a record, save the
// record and compare the bytes on disk.
class TestLinkSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void firstSaveOfDefaults();
    void integerValues_data();
    void integerValues();
    void recvToutAboveSignedRangeRoundTrips();
    void unknownValuesAreKept();
    void handWrittenRecvHeadSurvives();
    void foreignContentSurvivesByteForByte();
    void onlyChangedValuesChange();
    void longTextCut();
    void saveRefusedKeyWritesNothing();
    void startAndQuitKeepTheUsersValues_data();
    void startAndQuitKeepTheUsersValues();
    void saveFailsWithoutFolder();

    void lineSettings_data();
    void lineSettings();
    void deviceName_data();
    void deviceName();
    void copyCarriesFlags();
    void parseProfileInt_data();
    void parseProfileInt();

private:
    // Held by pointer so that init() can replace it; destroying a QTemporaryDir removes the folder
    // with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only a path: init() creates no file here, and firstSaveOfDefaults depends on that.
    QString m_ini;
};

// A failed QVERIFY in init() keeps the test function from running, so the tests can use m_ini
// without checking the folder again. Assigning the new folder deletes the previous one.
void TestLinkSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_ini = m_dir->filePath("keyreg.ini");
}

void TestLinkSettings::firstSaveOfDefaults()
{
    TRS232C rec;
    // A value other than empty shows that loading overwrites the data file name even when there is
    // no file to read.
    std::string dataFile = "stale";
    comlink::loadSettingsFile(m_ini.toStdString(), rec, dataFile);
    QCOMPARE(rec.PortName, std::string("COM3"));
    QCOMPARE(rec.BaudRate, 19200);
    QCOMPARE(rec.ByteSize, 8);
    QCOMPARE(rec.StopBits, 1);
    QCOMPARE(rec.Parity, std::string("NONE"));
    QCOMPARE(rec.SendHead, kNone.toStdString());
    QCOMPARE(rec.SendDlmt, std::string("CRLF"));
    QCOMPARE(rec.RecvHead, kNone.toStdString());
    QCOMPARE(rec.RecvDlmt, std::string("CRLF"));
    QCOMPARE(rec.RecvTout, 100u);
    QCOMPARE(dataFile, std::string());
    QVERIFY(!QFile::exists(m_ini)); // reading never creates the file

    QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), rec, dataFile));
    // The expected bytes fix the order of the keys, the odd spelling Parity__, CR LF at each line
    // end, one blank line between the sections, and a DataFile line that is written although its
    // value is empty.
    const QByteArray golden = "[COMPORT]\r\n"
                              "PortName=COM3\r\n"
                              "BaudRate=19200\r\n"
                              "ByteSize=8\r\n"
                              "StopBits=1\r\n"
                              "Parity__=NONE\r\n"
                              "SendHead=\x96\xB3\x82\xB5\r\n"
                              "SendDlmt=CRLF\r\n"
                              "RecvHead=\x96\xB3\x82\xB5\r\n"
                              "RecvDlmt=CRLF\r\n"
                              "RecvTout=100\r\n"
                              "\r\n"
                              "[FILE]\r\n"
                              "DataFile=\r\n";
    QCOMPARE(readAll(m_ini), golden);

    // applyDefaults gives the same record as a file without keys.
    TRS232C fromDefaults;
    comlink::applyDefaults(fromDefaults);
    // This save goes over the file from the first half. A field that applyDefaults set differently
    // from the load would change its line, and the comparison with the same bytes would fail.
    QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), fromDefaults, ""));
    QCOMPARE(readAll(m_ini), golden);
}

// Text that is no integer in the signed 32-bit range gives the default of its key: 19200 for
// BaudRate, 1 for StopBits, 100 for RecvTout. Text that is one is kept as it is, even when no port
// could run at it. An example of the hex form: 0x4B00 is 4 * 4096 + 11 * 256 = 19200.
void TestLinkSettings::integerValues_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("text");
    // 64 bits wide, so that one column can hold both -9600 for the signed BaudRate and 4294967295
    // for the unsigned RecvTout.
    QTest::addColumn<qint64>("value"); // as the field holds it

    // This result equals the default speed, so by itself it would not tell a parsed number from a
    // fallback. The next row settles that: 0x2580 is 2 * 4096 + 5 * 256 + 8 * 16 = 9600.
    QTest::newRow("hex 0x4B00") << QByteArray("BaudRate") << QByteArray("0x4B00") << qint64(19200);
    QTest::newRow("hex 0X2580") << QByteArray("BaudRate") << QByteArray("0X2580") << qint64(9600);
    QTest::newRow("fast") << QByteArray("BaudRate") << QByteArray("fast") << qint64(19200);
    QTest::newRow("empty value") << QByteArray("BaudRate") << QByteArray("") << qint64(19200);
    QTest::newRow("blanks around") << QByteArray("BaudRate") << QByteArray("  9600  ") << qint64(9600);
    QTest::newRow("quoted") << QByteArray("BaudRate") << QByteArray("\"9600\"") << qint64(9600);
    QTest::newRow("plus") << QByteArray("BaudRate") << QByteArray("+4800") << qint64(4800);
    QTest::newRow("unit after") << QByteArray("BaudRate") << QByteArray("9600bps") << qint64(19200);
    QTest::newRow("dollar is no decimal") << QByteArray("BaudRate") << QByteArray("$2580") << qint64(19200);
    QTest::newRow("0x alone") << QByteArray("BaudRate") << QByteArray("0x") << qint64(19200);
    QTest::newRow("0x bad digit") << QByteArray("BaudRate") << QByteArray("0x4G00") << qint64(19200);
    QTest::newRow("unknown speed kept") << QByteArray("BaudRate") << QByteArray("14400") << qint64(14400);
    // One more than the largest signed 32-bit value, 2147483647, so the default is taken rather
    // than a wrapped negative speed.
    QTest::newRow("past int range") << QByteArray("BaudRate") << QByteArray("2147483648") << qint64(19200);
    QTest::newRow("negative kept") << QByteArray("BaudRate") << QByteArray("-9600") << qint64(-9600);
    QTest::newRow("ByteSize 7") << QByteArray("ByteSize") << QByteArray("7") << qint64(7);
    QTest::newRow("StopBits 2") << QByteArray("StopBits") << QByteArray("2") << qint64(2);
    QTest::newRow("StopBits junk") << QByteArray("StopBits") << QByteArray("one") << qint64(1);
    // The text is read as a signed number and stored in an unsigned field, so -1 becomes
    // 4294967295. The hex row after it reaches the same value through its 32 set bits, while the
    // same number in decimal lies outside the signed range and gives the default of 100.
    QTest::newRow("RecvTout -1") << QByteArray("RecvTout") << QByteArray("-1") << qint64(4294967295LL);
    QTest::newRow("RecvTout 0xFFFFFFFF")
        << QByteArray("RecvTout") << QByteArray("0xFFFFFFFF") << qint64(4294967295LL);
    QTest::newRow("RecvTout unsigned text")
        << QByteArray("RecvTout") << QByteArray("4294967295") << qint64(100);
    QTest::newRow("RecvTout 250") << QByteArray("RecvTout") << QByteArray("250") << qint64(250);
    QTest::newRow("key name case") << QByteArray("recvtout") << QByteArray("30") << qint64(30);
}

// The section is written in lower case here and as [COMPORT] elsewhere, so each row also depends
// on section names being matched without regard to case.
void TestLinkSettings::integerValues()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, text);
    QFETCH(qint64, value);
    QVERIFY(writeAll(m_ini, "[comport]\r\n" + key + "=" + text + "\r\n"));
    TRS232C rec;
    std::string dataFile;
    comlink::loadSettingsFile(m_ini.toStdString(), rec, dataFile);
    const QByteArray k = key.toLower();
    // The cast in the last branch makes the whole expression qint64. Without it int and unsigned
    // int would meet as unsigned int, and the row with -9600 would come out as 4294957696.
    const qint64 got = k == "baudrate"   ? rec.BaudRate
                       : k == "bytesize" ? rec.ByteSize
                       : k == "stopbits" ? rec.StopBits
                                         : qint64(rec.RecvTout);
    QCOMPARE(got, value);
}

// The file holds RecvTout as signed 32-bit text, so values from 2147483648 up are written as the
// value minus 4294967296: 4294967295 gives -1 and 2147483648 gives -2147483648. Writing them
// unsigned would lose them at the next load, where such text counts as no integer.
void TestLinkSettings::recvToutAboveSignedRangeRoundTrips()
{
    TRS232C rec;
    comlink::applyDefaults(rec);
    rec.RecvTout = 4294967295u;
    QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), rec, ""));
    // The line ends on both sides make this match the complete line, not the start of a longer
    // number.
    QVERIFY(readAll(m_ini).contains("\r\nRecvTout=-1\r\n"));
    rec.RecvTout = 2147483648u;
    QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), rec, ""));
    QVERIFY(readAll(m_ini).contains("\r\nRecvTout=-2147483648\r\n"));

    TRS232C back;
    std::string dataFile;
    comlink::loadSettingsFile(m_ini.toStdString(), back, dataFile);
    QCOMPARE(back.RecvTout, 2147483648u);
}

// Text fields are not checked against the known names on loading. A name we do not know has its
// effect only where the record is used, and saving puts the user's own text back into the file.
void TestLinkSettings::unknownValuesAreKept()
{
    QVERIFY(
        writeAll(m_ini, "[COMPORT]\r\nSendHead=stx\r\nSendDlmt=ETX\r\nParity__=MARK\r\nRecvDlmt=TAB\r\n"));
    TRS232C rec;
    std::string dataFile;
    comlink::loadSettingsFile(m_ini.toStdString(), rec, dataFile);
    QCOMPARE(rec.SendHead, std::string("stx"));
    QCOMPARE(rec.Parity, std::string("MARK"));
    QCOMPARE(rec.RecvDlmt, std::string("TAB"));
    // Lower-case stx is not the header name: no 02h before the frame.
    QCOMPARE(comlink::buildFrame("Q", rec.SendHead, rec.SendDlmt), QByteArray("Q\x03"));
    // MARK runs as no parity on the line, yet the record still holds MARK, and that is what the
    // save below writes.
    QCOMPARE(comlink::lineSettingsFor(rec).parity, platform::Parity::None);

    QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), rec, dataFile));
    const QByteArray saved = readAll(m_ini);
    QVERIFY(saved.contains("SendHead=stx\r\n"));
    QVERIFY(saved.contains("Parity__=MARK\r\n"));
    QVERIFY(saved.contains("RecvDlmt=TAB\r\n"));
}

// The first save adds the keys that the hand-written file lacks, so only from then on can the file
// be expected to stay the same. Rounds two and three compare with the bytes after round one, which
// catches a value that grows or loses something with each load and save.
void TestLinkSettings::handWrittenRecvHeadSurvives()
{
    const QByteArray hand = "[COMPORT]\r\nRecvHead=\x82\x72\x82\x6E\x82\x67 (by hand)\r\n"; // ＳＯＨ
    QVERIFY(writeAll(m_ini, hand));
    std::string first;
    for (int round = 0; round < 3; ++round) {
        TRS232C rec;
        std::string dataFile;
        comlink::loadSettingsFile(m_ini.toStdString(), rec, dataFile);
        QCOMPARE(rec.RecvHead, std::string("\x82\x72\x82\x6E\x82\x67 (by hand)"));
        QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), rec, dataFile));
        if (round == 0)
            first = readAll(m_ini).toStdString();
        else
            QCOMPARE(readAll(m_ini).toStdString(), first);
    }
    // The rounds only show that the file stopped changing; this shows that the line it settled on
    // is still the user's.
    QVERIFY(readAll(m_ini).contains("RecvHead=\x82\x72\x82\x6E\x82\x67 (by hand)\r\n"));
}

// All eleven of our keys are present, so there is nothing to add, and each value is written back
// as the text it already has. RecvTout shows it: -1 loads as 4294967295 and is saved as -1 again.
// The order of keys, the case of their names and the other sections must therefore come through
// unchanged.
void TestLinkSettings::foreignContentSurvivesByteForByte()
{
    // A file as a Windows editor leaves it: CP932, CR LF, comments, other sections, a key of
    // our section we do not know, key names in other cases, our keys in another order.
    const QByteArray file = "; keyreg \x90\xDD\x92\xE8\r\n" // 設定
                            "[Window]\r\n"
                            "Left=10\r\n"
                            "\r\n"
                            "[ComPort]\r\n"
                            "portname=COM12\r\n"
                            "Comment=\x83\x5C\x83\x74\x83\x67\r\n" // ソフト: 5C as a trail byte
                            "BaudRate=115200\r\n"
                            "ByteSize=7\r\n"
                            "StopBits=2\r\n"
                            "Parity__=EVEN\r\n"
                            "SendHead=STX\r\n"
                            "SendDlmt=BCC\r\n"
                            "RecvHead=\x96\xB3\x82\xB5\r\n"
                            "RECVDLMT=ETX\r\n"
                            "RecvTout=-1\r\n"
                            "\r\n"
                            "[FILE]\r\n"
                            "DataFile=C:\\Tools\\Dat\\\x83\x5C\x81\x60\x87\x40.Csv\r\n" // ソ～①
                            "[Other]\r\n"
                            "x=1\r\n";
    QVERIFY(writeAll(m_ini, file));
    TRS232C rec;
    std::string dataFile;
    comlink::loadSettingsFile(m_ini.toStdString(), rec, dataFile);
    QCOMPARE(rec.PortName, std::string("COM12"));
    QCOMPARE(rec.BaudRate, 115200);
    QCOMPARE(rec.ByteSize, 7);
    QCOMPARE(rec.StopBits, 2);
    QCOMPARE(rec.Parity, std::string("EVEN"));
    QCOMPARE(rec.SendDlmt, std::string("BCC"));
    QCOMPARE(rec.RecvDlmt, std::string("ETX"));
    QCOMPARE(rec.RecvTout, 4294967295u);
    // The second byte of the first wide character is 5Ch, the code of a backslash. Code that took
    // it for an escape or a path separator would damage the name here.
    QCOMPARE(dataFile, std::string("C:\\Tools\\Dat\\\x83\x5C\x81\x60\x87\x40.Csv"));
    QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), rec, dataFile));
    QCOMPARE(readAll(m_ini), file);
}

// What counts is the text, not the number: 0x4B00 loads as 19200, and since the saved text is
// 19200 the line is rewritten in decimal. The word fast loads as the default and is replaced by
// 100. PortName and DataFile already read as they would be written, so their lines stay.
void TestLinkSettings::onlyChangedValuesChange()
{
    const QByteArray file = "[COMPORT]\r\nPortName=COM1\r\nBaudRate=0x4B00\r\nRecvTout=fast\r\n\r\n"
                            "[FILE]\r\nDataFile=a.Csv\r\n";
    QVERIFY(writeAll(m_ini, file));
    TRS232C rec;
    std::string dataFile;
    comlink::loadSettingsFile(m_ini.toStdString(), rec, dataFile);
    QCOMPARE(rec.BaudRate, 19200);
    QCOMPARE(rec.RecvTout, 100u);
    QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), rec, dataFile));
    // Keys that were present keep their places. The missing ones follow the last key of the
    // section in the usual order, ahead of the blank line, so the gap before [FILE] is kept.
    const QByteArray expected = "[COMPORT]\r\nPortName=COM1\r\nBaudRate=19200\r\nRecvTout=100\r\n"
                                "ByteSize=8\r\nStopBits=1\r\nParity__=NONE\r\nSendHead=\x96\xB3\x82\xB5\r\n"
                                "SendDlmt=CRLF\r\nRecvHead=\x96\xB3\x82\xB5\r\nRecvDlmt=CRLF\r\n\r\n"
                                "[FILE]\r\nDataFile=a.Csv\r\n";
    QCOMPARE(readAll(m_ini), expected);
}

// A text value is cut to its first 2047 bytes on loading; the remaining 953 of the 3000 are
// dropped without an error.
void TestLinkSettings::longTextCut()
{
    QVERIFY(writeAll(m_ini, "[COMPORT]\r\nPortName=" + QByteArray(3000, 'P') + "\r\n"));
    TRS232C rec;
    std::string dataFile;
    comlink::loadSettingsFile(m_ini.toStdString(), rec, dataFile);
    QCOMPARE(rec.PortName, std::string(2047, 'P'));
}

void TestLinkSettings::saveRefusedKeyWritesNothing()
{
    // A value holding a line break cannot be written as one key: SendHead is refused, and with it
    // the whole save; the file keeps what it had.
    const QByteArray old("[COMPORT]\r\nPortName=COM9\r\n");
    // COM9 differs from the default COM3 in the record. PortName comes before SendHead in the
    // file, so a save that wrote key by key until the refusal would leave COM3 behind and fail the
    // last comparison.
    QVERIFY(writeFile(m_ini, old));
    TRS232C rec;
    comlink::applyDefaults(rec);
    rec.SendHead = "ST\r\nX";
    std::string why;
    // The last argument receives the reason for a refusal; the other calls in these tests leave it
    // out.
    QVERIFY(!comlink::saveSettingsFile(m_ini.toStdString(), rec, "d.Csv", &why));
    QCOMPARE(why, std::string("the value of SendHead holds a line break"));
    QCOMPARE(readAll(m_ini), old);
}

// Start and Quit with settings an editor saved: a data-file name CP932 lacks reads as '?', and
// the file keeps the user's own name.
void TestLinkSettings::startAndQuitKeepTheUsersValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("lastLine");  // the DataFile line as the file holds it
    // [FILE] comes last with DataFile as its one key, so the name under test is the end of the
    // file, and keys added to [COMPORT] cannot follow it.
    const QString head = QStringLiteral("[COMPORT]\r\nPortName=COM5\r\n[FILE]\r\n");
    const QString line = QStringLiteral("DataFile=/home/ana/café.Csv\r\n");
    QTest::newRow("UTF-8 with mark, CR LF") << "\xEF\xBB\xBF" + (head + line).toUtf8() << line.toUtf8();
    QString lf = head + line;
    lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // chopped(2) takes off CR LF before the single LF is put on. The row expects a file with LF
    // line ends to keep them.
    QTest::newRow("UTF-8 with mark, LF") << "\xEF\xBB\xBF" + lf.toUtf8() << line.chopped(2).toUtf8() + "\n";
    // Writes each 16-bit unit with its low byte first, so é (U+00E9) becomes E9 00. The byte order
    // mark FF FE is put in front by the row itself and is not part of the expected last line.
    const auto utf16 = [](const QString& text) {
        QByteArray out;
        for (const QChar c : text) {
            out += char(c.unicode() & 0xFF);
            out += char(c.unicode() >> 8);
        }
        return out;
    };
    QTest::newRow("UTF-16LE (Notepad's Unicode)") << "\xFF\xFE" + utf16(head + line) << utf16(line);
}

void TestLinkSettings::startAndQuitKeepTheUsersValues()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, lastLine);
    QVERIFY(writeFile(m_ini, file));
    TRS232C rec;
    std::string dataFile;
    QCOMPARE(comlink::loadSettingsFile(m_ini.toStdString(), rec, dataFile), platform::ProfileState::Ok);
    // The file name passes through CP932, which has no é, so the program holds one question mark
    // in its place.
    QCOMPARE(dataFile, std::string("/home/ana/caf?.Csv"));
    // The name goes back with its question mark, exactly as it was read. The save must see that
    // this equals what the file already reads as and leave the line alone; writing it would
    // replace the é on disk for good.
    QVERIFY(comlink::saveSettingsFile(m_ini.toStdString(), rec, dataFile));
    const QByteArray saved = readAll(m_ini);
    QVERIFY(saved.endsWith(lastLine));  // the defaults are added in [COMPORT], before it
    TRS232C again;
    std::string dataFileAgain;
    comlink::loadSettingsFile(m_ini.toStdString(), again, dataFileAgain);
    // A second load shows that the added keys were written in the encoding of the file, so that it
    // still reads as a whole.
    QCOMPARE(dataFileAgain, dataFile);
    QCOMPARE(again.PortName, std::string("COM5"));
}

// A save does not create the folders that lead to the file; it returns false and leaves nothing
// behind.
void TestLinkSettings::saveFailsWithoutFolder()
{
    TRS232C rec;
    comlink::applyDefaults(rec);
    const QString path = m_dir->filePath("no/such/folder/keyreg.ini");
    QVERIFY(!comlink::saveSettingsFile(path.toStdString(), rec, ""));
    QVERIFY(!QFile::exists(path));
}

// Covers how a record turns into values for the port. A speed outside the ten in the loop runs at
// 19200, a byte size other than 8 runs as 7, stop bits other than 1 run as 2, and parity counts
// only when spelled EVEN or ODD in capitals. The fallbacks are not the defaults of the record,
// which are 8 data bits and 1 stop bit.
void TestLinkSettings::lineSettings_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QByteArray>("parity");
    QTest::addColumn<uint>("lineBaud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("lineStop");
    QTest::addColumn<int>("lineParity"); // 0 none, 1 odd, 2 even

    for (int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 76800, 96000, 115200})
        QTest::addRow("%d 8N1", rate) << rate << 8 << 1 << QByteArray("NONE") << uint(rate) << 8 << 1 << 0;
    QTest::newRow("14400 runs at 19200") << 14400 << 8 << 1 << QByteArray("NONE") << 19200u << 8 << 1 << 0;
    QTest::newRow("230400 runs at 19200") << 230400 << 8 << 1 << QByteArray("NONE") << 19200u << 8 << 1 << 0;
    QTest::newRow("0 runs at 19200") << 0 << 8 << 1 << QByteArray("NONE") << 19200u << 8 << 1 << 0;
    QTest::newRow("-9600 runs at 19200") << -9600 << 8 << 1 << QByteArray("NONE") << 19200u << 8 << 1 << 0;
    QTest::newRow("7E2") << 9600 << 7 << 2 << QByteArray("EVEN") << 9600u << 7 << 2 << 2;
    QTest::newRow("odd") << 9600 << 8 << 1 << QByteArray("ODD") << 9600u << 8 << 1 << 1;
    QTest::newRow("odd lower case") << 9600 << 8 << 1 << QByteArray("odd") << 9600u << 8 << 1 << 0;
    QTest::newRow("Even mixed case") << 9600 << 8 << 1 << QByteArray("Even") << 9600u << 8 << 1 << 0;
    QTest::newRow("MARK") << 9600 << 8 << 1 << QByteArray("MARK") << 9600u << 8 << 1 << 0;
    QTest::newRow("5 bits are 7") << 9600 << 5 << 1 << QByteArray("NONE") << 9600u << 7 << 1 << 0;
    QTest::newRow("9 bits are 7") << 9600 << 9 << 1 << QByteArray("NONE") << 9600u << 7 << 1 << 0;
    QTest::newRow("0 stop bits are 2") << 9600 << 8 << 0 << QByteArray("NONE") << 9600u << 8 << 2 << 0;
    QTest::newRow("3 stop bits are 2") << 9600 << 8 << 3 << QByteArray("NONE") << 9600u << 8 << 2 << 0;
}

void TestLinkSettings::lineSettings()
{
    QFETCH(int, baud);
    QFETCH(int, byteSize);
    QFETCH(int, stopBits);
    QFETCH(QByteArray, parity);
    QFETCH(uint, lineBaud);
    QFETCH(int, dataBits);
    QFETCH(int, lineStop);
    QFETCH(int, lineParity);
    TRS232C rec;
    // The fields that the rows do not set get their defaults, so only the four under test vary.
    comlink::applyDefaults(rec);
    rec.BaudRate = baud;
    rec.ByteSize = byteSize;
    rec.StopBits = stopBits;
    rec.Parity = parity.toStdString();
    const platform::LineSettings s = comlink::lineSettingsFor(rec);
    QCOMPARE(s.baudRate, lineBaud);
    QCOMPARE(s.dataBits, dataBits);
    QCOMPARE(s.stopBits, lineStop);
    // Indexed by the lineParity column, so the order here has to match the numbers used in the
    // rows: 0 none, 1 odd, 2 even.
    const platform::Parity want[] = {platform::Parity::None, platform::Parity::Odd, platform::Parity::Even};
    QCOMPARE(s.parity, want[lineParity]);
    // The speed is replaced only in the result. If 14400 were corrected in the record too, the
    // next save would overwrite the user's number in the file.
    QCOMPARE(rec.BaudRate, baud); // the field keeps its value
}

void TestLinkSettings::deviceName_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("device");
    QTest::newRow("COM3") << QByteArray("COM3") << QByteArray("COM3");
    QTest::newRow("COM12") << QByteArray("COM12") << QByteArray("\\\\.\\COM12");
    QTest::newRow("four") << QByteArray("ABCD") << QByteArray("ABCD");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The form of the name is not looked at, so even a Unix device path gets the prefix because it
    // is longer than four bytes.
    QTest::newRow("path") << QByteArray("/dev/ttyUSB0") << QByteArray("\\\\.\\/dev/ttyUSB0");
    // Lengths count bytes: two full-width letters are four bytes, three are six.
    QTest::newRow("two wide letters") << QByteArray("\x82\x62\x82\x6E") << QByteArray("\x82\x62\x82\x6E");
    QTest::newRow("three wide letters")
        << QByteArray("\x82\x62\x82\x6E\x82\x6C") << QByteArray("\\\\.\\\x82\x62\x82\x6E\x82\x6C");
}

void TestLinkSettings::deviceName()
{
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, device);
    QCOMPARE(QByteArray::fromStdString(comlink::deviceNameFor(port.toStdString())), device);
}

// Copying has to take the state flags along with the settings, both when a record is constructed
// from another and when it is assigned. The flags are set to true first, so that a copy that
// skipped them would show.
void TestLinkSettings::copyCarriesFlags()
{
    TRS232C a;
    comlink::applyDefaults(a);
    a.PortName = "COM7";
    a.RecvTout = 4000000000u;
    a.PortOpen = true;
    a.RecvRunning = true;
    a.CommError = true;

    TRS232C copy(a);
    QCOMPARE(copy.PortName, std::string("COM7"));
    QCOMPARE(copy.RecvTout, 4000000000u);
    QVERIFY(copy.PortOpen);
    QVERIFY(copy.RecvRunning.load());
    QVERIFY(copy.CommError.load());

    // A record fresh from its constructor has an empty port name and a timeout of 0; COM3 and 100
    // come from applyDefaults or a load.
    TRS232C cleared;
    copy = cleared; // the saved record of a port search puts the flags back as they were
    QCOMPARE(copy.PortName, std::string());
    QCOMPARE(copy.RecvTout, 0u);
    QVERIFY(!copy.PortOpen);
    QVERIFY(!copy.RecvRunning.load());
    QVERIFY(!copy.CommError.load());

    const TRS232C& same = a;
    a = same; // self-assignment keeps everything
    QCOMPARE(a.PortName, std::string("COM7"));
    QVERIFY(a.CommError.load());
}

// The rules of the reader without a file around it. Hex may fill all 32 bits, so 0xFFFFFFFF is -1,
// but a ninth digit is too much, and nothing except hex digits may follow 0x. A blank is accepted
// before a decimal number and refused before 0x.
void TestLinkSettings::parseProfileInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("isInt");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << QByteArray("19200") << true << 19200;
    QTest::newRow("hex") << QByteArray("0x4B00") << true << 19200;
    QTest::newRow("hex lower digits") << QByteArray("0x4b00") << true << 19200;
    QTest::newRow("hex all ones") << QByteArray("0xFFFFFFFF") << true << -1;
    QTest::newRow("hex too long") << QByteArray("0x100000000") << false << 0;
    QTest::newRow("hex with sign") << QByteArray("0x-1") << false << 0;
    QTest::newRow("hex with blank") << QByteArray("0x 1") << false << 0;
    QTest::newRow("0x only") << QByteArray("0x") << false << 0;
    QTest::newRow("blank before 0x") << QByteArray(" 0x10") << false << 0;
    QTest::newRow("0 alone") << QByteArray("0") << true << 0;
    QTest::newRow("blank before decimal") << QByteArray(" 12") << true << 12;
    QTest::newRow("dollar") << QByteArray("$10") << false << 0;
    QTest::newRow("x prefix") << QByteArray("x10") << false << 0;
    QTest::newRow("fast") << QByteArray("fast") << false << 0;
    QTest::newRow("CP932 digits") << QByteArray("\x82\x4F") << false << 0; // full-width 0
}

void TestLinkSettings::parseProfileInt()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, isInt);
    QFETCH(int, value);
    // A start value that no row uses shows that the output is left untouched on failure. The 0 in
    // the value column of the rejected rows is therefore never compared.
    int32_t out = 777;
    QCOMPARE(comlink::parseProfileInt(text.toStdString(), out), isInt);
    QCOMPARE(out, isInt ? value : 777);
}

QTEST_GUILESS_MAIN(TestLinkSettings)
#include "tst_linksettings.moc"
