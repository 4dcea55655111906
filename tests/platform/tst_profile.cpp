// Profile files: the Windows reading rules, byte-exact writes into files as Windows programs
// leave them (CP932 with CR LF or bare CR line ends, UTF-8 with a byte-order mark, UTF-16LE),
// atomic replacement and failures that leave the old file alone and say why.

#include "Profile.h"
#include "PortHolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::ProfileFile;

namespace {

// A file that cannot be opened gives the text "<unreadable>" instead of an empty array, so a
// comparison can tell a missing file from an empty one. The open has no Text flag, which would
// turn CR LF into LF and spoil the byte comparisons.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Puts the bytes down unchanged, again without the Text flag. A short write counts as failure. The
// QFile closes as the function returns, so the content has been flushed by the time a ProfileFile
// opens the same path.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The folder comes in as a macro that must be a string literal, since it is joined to "/" at
// compile time. The name passed is therefore relative to that folder and carries its own ".ini".
QByteArray golden(const char* name)
{
    return readAll(QStringLiteral(PLATFORM_DATA_DIR "/") + QLatin1String(name));
}

// Copies bytes without any change of encoding. The CP932 sections and keys of the data rows must
// reach ProfileFile as they are; a detour through QString would take them for UTF-8.
std::string s(const QByteArray& b)
{
    return b.toStdString();
}

// Text as Notepad saves it as "Unicode": the UTF-16LE mark, then UTF-16LE.
QByteArray utf16Le(const QString& text)
{
    QByteArray out("\xFF\xFE");
    for (const QChar c : text) {
        // The low byte goes first: '[' (U+005B) becomes 5B 00 and 表 (U+8868) becomes 68 88. A
        // character outside the basic plane is two QChars, so its surrogates are written one after
        // the other, as UTF-16 wants.
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// Joined in front of a row's text with +. Rows without it stand for CP932 files, so the mark is
// what makes the same bytes after it count as UTF-8.
const QByteArray kUtf8Mark("\xEF\xBB\xBF");

QStringList entries(const QString& dir)
{
    // Hidden and System are asked for so that a leftover temporary file shows up even with a
    // leading dot, and so that dangling links and FIFOs are listed. QDir sorts by name unless told
    // otherwise, so the expected lists in the tests must be in alphabetical order.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

// Each private slot is a test, and a slot with a _data partner runs once for every row of it.
// Nearly all follow one pattern: put exact bytes into a temporary folder of their own, let a
// ProfileFile read or write them, then compare the whole file and often the folder's entries. No
// test depends on what another left behind.
class TstProfile : public QObject {
    Q_OBJECT
private slots:
    void readRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        // Keeps a key with an empty value apart from a key that is not there. With false here the
        // value column is just a filler and is not compared.
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("value");

        const QByteArray basic("[COMPORT]\r\nPortName=COM3\r\nBaudRate=19200\r\n");
        QTest::newRow("plain") << basic << QByteArray("COMPORT") << QByteArray("PortName") << true
                               << QByteArray("COM3");
        QTest::newRow("section case")
            << basic << QByteArray("comport") << QByteArray("PortName") << true << QByteArray("COM3");
        QTest::newRow("key case") << basic << QByteArray("COMPORT") << QByteArray("PORTNAME") << true
                                  << QByteArray("COM3");
        QTest::newRow("missing key") << basic << QByteArray("COMPORT") << QByteArray("ByteSize") << false
                                     << QByteArray();
        QTest::newRow("missing section")
            << basic << QByteArray("FILE") << QByteArray("PortName") << false << QByteArray();
        // Blanks and tabs go from both ends of the key and of the value, but the one inside stays:
        // "  k \t=  \t value x \t " gives the key "k" and the value "value x".
        QTest::newRow("blanks and tabs")
            << QByteArray("[S]\r\n  k \t=  \t value x \t \r\n") << QByteArray("S") << QByteArray("k") << true
            << QByteArray("value x");
        QTest::newRow("padded section name")
            << QByteArray("[ S ]\nk=v\n") << QByteArray("S") << QByteArray("k") << true << QByteArray("v");
        // Quotes protect the blanks inside them, so " a b " keeps its first and last blank, where
        // the same value without quotes would lose them.
        QTest::newRow("double quotes") << QByteArray("[S]\r\nk=\" a b \"\r\n") << QByteArray("S")
                                       << QByteArray("k") << true << QByteArray(" a b ");
        QTest::newRow("single quotes") << QByteArray("[S]\r\nk='x'\r\n") << QByteArray("S") << QByteArray("k")
                                       << true << QByteArray("x");
        // Only the outermost pair is taken off: ""x"" leaves "x" with its own quotes still on.
        QTest::newRow("one pair only") << QByteArray("[S]\r\nk=\"\"x\"\"\r\n") << QByteArray("S")
                                       << QByteArray("k") << true << QByteArray("\"x\"");
        QTest::newRow("mismatched quotes") << QByteArray("[S]\r\nk=\"x'\r\n") << QByteArray("S")
                                           << QByteArray("k") << true << QByteArray("\"x'");
        // A single quote character is both the first and the last of the value. Taking off a pair
        // needs at least two characters, so this one stays.
        QTest::newRow("lone quote") << QByteArray("[S]\r\nk=\"\r\n") << QByteArray("S") << QByteArray("k")
                                    << true << QByteArray("\"");
        // The order matters: the blanks outside go first, and only then do the quotes stand at the
        // ends and count as a pair.
        QTest::newRow("quotes inside blanks") << QByteArray("[S]\r\nk=  \"v\"  \r\n") << QByteArray("S")
                                              << QByteArray("k") << true << QByteArray("v");
        // The key is there with nothing after '=', so the result holds an empty string. It must
        // not fall back to a default as a missing key does.
        QTest::newRow("empty value") << QByteArray("[S]\r\nk=\r\n") << QByteArray("S") << QByteArray("k")
                                     << true << QByteArray("");
        QTest::newRow("empty quotes") << QByteArray("[S]\r\nk=\"\"\r\n") << QByteArray("S") << QByteArray("k")
                                      << true << QByteArray("");
        QTest::newRow("LF line ends") << QByteArray("[A]\nx=1\n[B]\nx=2\n") << QByteArray("B")
                                      << QByteArray("x") << true << QByteArray("2");
        QTest::newRow("last line without end")
            << QByteArray("[S]\r\nk=end") << QByteArray("S") << QByteArray("k") << true << QByteArray("end");
        // The search for a key ends at the next header. Here k exists, but only under [A], and
        // must not be found for [B].
        QTest::newRow("key of another section")
            << QByteArray("[A]\r\nk=1\r\n[B]\r\nj=2\r\n") << QByteArray("B") << QByteArray("k") << false
            << QByteArray();
        QTest::newRow("key before any section") << QByteArray("k=0\r\n[S]\r\nj=1\r\n") << QByteArray("S")
                                                << QByteArray("k") << false << QByteArray();
        // K and k are the same key, because case does not count, and the first line wins: the
        // answer is 1.
        QTest::newRow("first of two keys") << QByteArray("[S]\r\nk=1\r\nK=2\r\n") << QByteArray("S")
                                           << QByteArray("k") << true << QByteArray("1");
        // [s] is the same section as [S], so this is a section given twice. The first one answers,
        // with 1.
        QTest::newRow("first of two sections")
            << QByteArray("[S]\r\nk=1\r\n[s]\r\nk=2\r\n") << QByteArray("S") << QByteArray("k") << true
            << QByteArray("1");
        // The line is split at its first '=' only, so k=a=b gives a=b.
        QTest::newRow("equals in value") << QByteArray("[S]\r\nk=a=b\r\n") << QByteArray("S")
                                         << QByteArray("k") << true << QByteArray("a=b");
        QTest::newRow("comment line")
            << QByteArray("[S]\r\n;k=1\r\n") << QByteArray("S") << QByteArray("k") << false << QByteArray();
        // In CP932 the second byte of a character can be 5C, the same byte as a backslash. Both
        // characters here end in it, once right before a real backslash and once before the dot.
        // Nothing may be taken as an escape or as a separator, and every byte comes back.
        QTest::newRow("cp932 value with 5C trail")
            << QByteArray("[FILE]\r\nDataFile=C:\\\x83\x5C\\\x95\x5C.Csv\r\n") << QByteArray("FILE")
            << QByteArray("datafile") << true << QByteArray("C:\\\x83\x5C\\\x95\x5C.Csv");
        QTest::newRow("empty file") << QByteArray() << QByteArray("S") << QByteArray("k") << false
                                    << QByteArray();

        // Line ends: CR LF, LF and a lone CR each end a line.
        QTest::newRow("bare CR after the last value")
            << QByteArray("[COMPORT]\r\nPortName=COM5\r") << QByteArray("COMPORT") << QByteArray("PortName")
            << true << QByteArray("COM5");
        // A reader that knew only LF would take everything up to the CR LF as one value,
        // "COM5\rByteSize=8". The bare CR has to end the line for PortName to be COM5.
        QTest::newRow("key written after a bare CR")
            << QByteArray("[COMPORT]\r\nPortName=COM5\rByteSize=8\r\n") << QByteArray("COMPORT")
            << QByteArray("PortName") << true << QByteArray("COM5");
        QTest::newRow("CR only, key after a value")
            << QByteArray("[S]\rk=1\rj=2\r") << QByteArray("S") << QByteArray("j") << true << QByteArray("2");
        // The second of the two CRs in a row is an empty line, which neither ends the search nor
        // hides the [B] after it.
        QTest::newRow("CR only, second section") << QByteArray("[A]\rx=1\r\r[B]\rx=2") << QByteArray("B")
                                                 << QByteArray("x") << true << QByteArray("2");
        QTest::newRow("lone CR inside a CR LF file") << QByteArray("[S]\r\nk=a\rj=b\r\n") << QByteArray("S")
                                                     << QByteArray("k") << true << QByteArray("a");
        // In "k=a\r\r\n" the first CR ends the line of k and the CR LF after it is an empty line.
        // The value is "a", with no CR left on it.
        QTest::newRow("CR CR LF is an empty line between")
            << QByteArray("[S]\r\r\nk=a\r\r\n") << QByteArray("S") << QByteArray("k") << true
            << QByteArray("a");

        // Byte-order marks: UTF-8 and UTF-16LE files read as text, values as CP932.
        QTest::newRow("UTF-8 mark before the first section")
            << kUtf8Mark + "[COMPORT]\r\nPortName=COM5\r\n"
            << QByteArray("COMPORT") << QByteArray("PortName") << true << QByteArray("COM5");
        // The caller gets CP932 whatever the file is in: the six UTF-8 bytes of two characters
        // come back as four.
        QTest::newRow("UTF-8 value as CP932")
            << kUtf8Mark + "[S]\r\nk=\xE7\x84\xA1\xE3\x81\x97\r\n"
            << QByteArray("S") << QByteArray("k") << true << QByteArray("\x96\xB3\x82\xB5");
        // The letter é has no CP932 code and is read as '?', so reading can lose text. That is why
        // a save may not simply write back what was read; unchangedValuesStayByteForByte checks
        // this.
        QTest::newRow("UTF-8 character CP932 lacks")
            << kUtf8Mark + "[S]\r\nk=caf\xC3\xA9\r\n"
            << QByteArray("S") << QByteArray("k") << true << QByteArray("caf?");
        // The three bytes of the mark are not content: the file counts as empty, with no section
        // in it.
        QTest::newRow("UTF-8 mark alone")
            << kUtf8Mark << QByteArray("S") << QByteArray("k") << false << QByteArray();
        QTest::newRow("UTF-16LE first section")
            << utf16Le("[COMPORT]\r\nPortName=COM5\r\n") << QByteArray("COMPORT") << QByteArray("portname")
            << true << QByteArray("COM5");
        // Three rules in one row: the trailing blank goes, then the pair of quotes, and the text
        // is turned from UTF-16 into CP932. The last character before the dot again ends in the
        // byte 5C.
        QTest::newRow("UTF-16LE value as CP932, quotes and blanks dropped")
            << utf16Le(QStringLiteral("[FILE]\r\nDataFile = \"C:\\ソフト\\表.Csv\" \r\n"))
            << QByteArray("FILE") << QByteArray("DataFile") << true
            << QByteArray("C:\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C.Csv");
        QTest::newRow("UTF-16LE CR only")
            << utf16Le("[S]\rk=1\rj=2") << QByteArray("S") << QByteArray("j") << true << QByteArray("2");
        // The section is asked for in CP932 while the header stands in UTF-16, so the two match
        // only once they are in the same encoding.
        QTest::newRow("UTF-16LE section name in CP932")
            << utf16Le(QStringLiteral("[設定]\r\nk=v\r\n")) << QByteArray("\x90\xDD\x92\xE8")
            << QByteArray("k") << true << QByteArray("v");
    }
    void readRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(bool, present);
        QFETCH(QByteArray, value);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        QVERIFY(writeFile(path, content));
        // A fresh ProfileFile for every row, built on the file just written, so no reading is
        // carried over from another row.
        const auto got = ProfileFile(path.toStdString()).read(s(section), s(key));
        QCOMPARE(got.has_value(), present);
        // A mismatch in the line above has already left the function, so present also says that
        // got holds a value. Without this check the rows for missing keys would look into an empty
        // optional.
        if (present)
            QCOMPARE(QByteArray::fromStdString(*got), value);
    }

    // A file that does not exist is not an error for a reader: read gives nothing and readString
    // gives the caller's default.
    void missingFileReadsNothing()
    {
        QTemporaryDir dir;
        ProfileFile f(dir.filePath("none.ini").toStdString());
        QVERIFY(!f.read("COMPORT", "PortName").has_value());
        QCOMPARE(f.readString("COMPORT", "PortName", "COM3"), std::string("COM3"));
    }

    void longValueIsCut()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        // The value of j is 2046 single bytes and one two-byte character, 2048 in all, so that the
        // cut falls between the two bytes of the character. The value of k, 3000 single bytes,
        // shows the plain cut at the limit.
        QVERIFY(writeFile(path, "[S]\r\nk=" + QByteArray(3000, 'x') + "\r\nj=" + QByteArray(2046, 'y') +
                                    "\x96\xB3" + "\r\n"));
        ProfileFile f(path.toStdString());
        QCOMPARE(f.read("S", "k")->size(), platform::kProfileValueMax);
        // A two-byte character across the limit goes whole rather than leaving its lead byte.
        QCOMPARE(QByteArray::fromStdString(*f.read("S", "j")), QByteArray(2046, 'y'));
    }

    // Six writes through one ProfileFile, each a save of its own, so a later one must build on the
    // result of those before it. The names are given in other cases than in the file on purpose:
    // the file's spelling has to stay.
    void windowsFileChangesOnlyWhatIsWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("keyreg.ini");
        QVERIFY(writeFile(path, golden("windows_keyreg.ini")));
        ProfileFile f(path.toStdString());

        QVERIFY(f.write("COMPORT", "PortName", "COM12"));   // spelled "portname" in the file
        QVERIFY(f.write("comport", "baudrate", "115200"));  // "BaudRate = 19200" keeps its blanks
        QVERIFY(f.write("COMPORT", "RecvTout", "100"));     // new, after the section's last line
        QVERIFY(f.write("FILE", "DataFile", "C:\\\x83\x5C\x83\x74\x83\x67\\Dat\\\x90\x56.Csv"));
        // Writes back the value it has just read, which must leave the line as it is, blanks and
        // quotes included.
        QVERIFY(f.write("USER", "Memo", *f.read("USER", "Memo")));
        QVERIFY(f.write("EXTRA", "Key", "v"));  // new section at the end

        // The whole file is compared, so a changed line end, blank or comment anywhere fails the
        // test even if all the keys still read well.
        QCOMPARE(readAll(path), golden("windows_keyreg_after.ini"));
        // These reads go through the object that did the writing: it must give the new values and
        // not those of its first reading.
        QCOMPARE(f.readString("COMPORT", "PortName", ""), std::string("COM12"));
        QCOMPARE(f.readString("COMPORT", "BaudRate", ""), std::string("115200"));
        // Nothing wrote to RecvHead, so its CP932 bytes must have come through all six saves.
        QCOMPARE(f.readString("COMPORT", "RecvHead", ""), std::string("\x96\xB3\x82\xB5"));
    }

    // Files as Windows editors save them change only where a write changes a value.
    void windowsFormsChangeOnlyWhatIsWritten_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("CP932, bare CR line ends") << "cr_keyreg";
        QTest::newRow("UTF-8 with byte-order mark") << "bom_keyreg";
        QTest::newRow("UTF-16LE") << "utf16_keyreg";
    }
    void windowsFormsChangeOnlyWhatIsWritten()
    {
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        const QString path = dir.filePath("keyreg.ini");
        // qPrintable points into a temporary that lives until the end of the full expression. It
        // is fine inside the call, but a pointer kept in a variable would dangle.
        QVERIFY(writeFile(path, golden(qPrintable(fixture + ".ini"))));
        ProfileFile f(path.toStdString());
        // The default "-" is in no fixture as the value of these keys, so a missing key cannot
        // pass for a present one.
        QCOMPARE(f.readString("COMPORT", "PortName", "-"), std::string("COM5"));
        // One set of expected CP932 bytes serves all three fixtures, because values are handed out
        // in CP932 for UTF-8 and UTF-16LE files too.
        QCOMPARE(f.readString("COMPORT", "SendHead", "-"), std::string("\x96\xB3\x82\xB5"));
        QCOMPARE(f.readString("FILE", "DataFile", "-"),
                 std::string("C:\\\x83\x5C\x83\x74\x83\x67\\Dat\\\x95\x5C.Csv"));

        std::string why;
        // New values also go in as CP932, and it is for the write to put them into the file's own
        // encoding. The list covers a changed value, a new key in an old section, a changed path
        // and a new section, all in one save.
        QVERIFY(f.write({{"COMPORT", "PortName", "COM12"},
                         {"COMPORT", "RecvTout", "100"},
                         {"FILE", "DataFile", "C:\\\x83\x66\x81\x5B\x83\x5E\\\x90\x56.Csv"},
                         {"EXTRA", "Key", "v"}},
                        &why));
        QCOMPARE(readAll(path), golden(qPrintable(fixture + "_after.ini")));
        // A write that succeeds must leave the reason untouched, so that a caller may show it
        // whenever it is not empty.
        QVERIFY(why.empty());
    }

    // Load and save with nothing changed leave every byte, however often: a file never grows.
    void rewritingSameValuesKeepsEveryByte_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Windows CP932, CR LF")
            << "windows_keyreg" << QStringList{"PortName", "BaudRate", "ByteSize", "StopBits",
                                               "Parity__", "SendHead", "SendDlmt", "RecvDlmt"};
        // The keys these three fixtures are asked for. A key that is listed but not in the file
        // would fail the test at the read.
        const QStringList some{"PortName", "BaudRate", "SendHead"};
        QTest::newRow("CP932, bare CR") << "cr_keyreg" << some;
        QTest::newRow("UTF-8 with byte-order mark") << "bom_keyreg" << some;
        QTest::newRow("UTF-16LE") << "utf16_keyreg" << some;
    }
    void rewritingSameValuesKeepsEveryByte()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, keys);
        QTemporaryDir dir;
        const QString path = dir.filePath("keyreg.ini");
        const QByteArray original = golden(qPrintable(fixture + ".ini"));
        QVERIFY(writeFile(path, original));
        // The second round starts from what the first one saved. A save that added one blank or
        // one line end each time would show up at the latest here.
        for (int round = 0; round < 2; ++round) {
            // A new object each round, as at a new start of the program: the values must come from
            // the disk, not from an earlier reading.
            ProfileFile f(path.toStdString());
            std::vector<ProfileFile::Entry> same;
            for (const QString& key : keys) {
                const auto value = f.read("COMPORT", key.toStdString());
                // Names the key that was not found, and guards the use of *value below.
                QVERIFY2(value, qPrintable(key));
                same.push_back({"COMPORT", key.toStdString(), *value});
            }
            const auto dataFile = f.read("FILE", "DataFile");
            QVERIFY(dataFile);
            same.push_back({"FILE", "DataFile", *dataFile});
            QVERIFY(f.write(same));
            QCOMPARE(readAll(path), original);
        }
    }

    // UTF-16LE that would not come back byte for byte is read, but never written into.
    void inexactUtf16IsNotWritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        // One byte more than a whole number of UTF-16 units. The last half unit cannot be decoded,
        // so encoding the text again would not give the same bytes.
        QTest::newRow("odd length") << utf16Le("[S]\r\nk=1\r\n") + 'x';
        // The unit D800 is the first half of a surrogate pair, but CR follows instead of the
        // second half. The length 6 must be given, because the bytes begin with a zero and the
        // constructor without a length would stop there.
        QTest::newRow("lone surrogate") << utf16Le("[S]\r\nk=1\r\nj=") + QByteArray("\x00\xD8\r\0\n\0", 6);
    }
    void inexactUtf16IsNotWritten()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        QVERIFY(writeFile(path, content));
        ProfileFile f(path.toStdString());
        // Reading is still allowed: k comes before the damage and gives 1. Only the write is
        // refused.
        QCOMPARE(f.readString("S", "k", "-"), std::string("1"));
        std::string why;
        QVERIFY(!f.write("S", "k", "2", &why));
        QVERIFY2(why.find("UTF-16") != std::string::npos, why.c_str());
        QCOMPARE(readAll(path), content);
        // The refusal comes without a trace: the folder holds the old file and no temporary one.
        QCOMPARE(entries(dir.path()), QStringList({"t.ini"}));
    }

    void newFileLayout()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("keyreg.ini");
        ProfileFile f(path.toStdString());
        // The order here is the order in the new file, as every new key goes after the section's
        // last line. The file does not exist yet: the first write creates it with its section and
        // the other nine add to it.
        const std::pair<const char*, const char*> comport[] = {
            {"PortName", "COM3"}, {"BaudRate", "19200"},
            {"ByteSize", "8"},    {"StopBits", "1"},
            {"Parity__", "NONE"}, {"SendHead", "\x96\xB3\x82\xB5"},
            {"SendDlmt", "CRLF"}, {"RecvHead", "\x96\xB3\x82\xB5"},
            {"RecvDlmt", "CRLF"}, {"RecvTout", "100"}};
        for (const auto& [key, value] : comport)
            QVERIFY(f.write("COMPORT", key, value));
        // An empty value is still written as a line of its own. The check at the end wants an
        // empty string back, not a missing key.
        QVERIFY(f.write("FILE", "DataFile", ""));
        QCOMPARE(readAll(path), golden("new_keyreg.ini"));
        QCOMPARE(f.read("FILE", "DataFile"), std::optional<std::string>(""));
    }

    void addedLinesFollowTheFile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("after");
        // The new key goes after the last line that is not blank, so the blank line before [T]
        // still separates the sections. The line ends in LF, like the rest of the file.
        QTest::newRow("LF file, new key") << QByteArray("[S]\na=1\n\n[T]\nb=2\n") << QByteArray("S")
                                          << QByteArray("[S]\na=1\nk=v\n\n[T]\nb=2\n");
        // A new section is set off from what stands before it by one blank line.
        QTest::newRow("LF file, new section")
            << QByteArray("[S]\na=1\n") << QByteArray("N") << QByteArray("[S]\na=1\n\n[N]\nk=v\n");
        // The last line gets its missing end first. Otherwise the new key would run on from the
        // old value, as "a=1k=v".
        QTest::newRow("no final line end, new key")
            << QByteArray("[S]\r\na=1") << QByteArray("S") << QByteArray("[S]\r\na=1\r\nk=v\r\n");
        QTest::newRow("no final line end, new section")
            << QByteArray("[S]\r\na=1") << QByteArray("N") << QByteArray("[S]\r\na=1\r\n\r\n[N]\r\nk=v\r\n");
        // With no key in the section, its header is the last line that is not blank, and the new
        // key goes right under it.
        QTest::newRow("empty section header only")
            << QByteArray("[S]\r\n\r\n[T]\r\n") << QByteArray("S") << QByteArray("[S]\r\nk=v\r\n\r\n[T]\r\n");
        // Nothing to follow and nothing to separate from: CR LF is used and no blank line comes
        // first.
        QTest::newRow("empty file") << QByteArray() << QByteArray("N") << QByteArray("[N]\r\nk=v\r\n");
        // A bare CR ends the line; what is added ends in CR LF.
        QTest::newRow("bare CR at the end, new key")
            << QByteArray("[S]\r\na=1\r") << QByteArray("S") << QByteArray("[S]\r\na=1\rk=v\r\n");
        // The old line ends stay bare CR and only the added line ends in CR LF. The CR after it is
        // the old blank line, still in front of [T].
        QTest::newRow("CR only, new key") << QByteArray("[S]\ra=1\r\r[T]\rb=2\r") << QByteArray("S")
                                          << QByteArray("[S]\ra=1\rk=v\r\n\r[T]\rb=2\r");
        // The last CR is made CR LF, so that a reader of CR LF lines sees the blank line too.
        QTest::newRow("CR only, new section")
            << QByteArray("[S]\ra=1\r") << QByteArray("N") << QByteArray("[S]\ra=1\r\n\r\n[N]\r\nk=v\r\n");
        // Counts as an empty file, so no blank line is put first, but the mark stays at the front.
        QTest::newRow("UTF-8 mark only") << kUtf8Mark << QByteArray("N") << kUtf8Mark + "[N]\r\nk=v\r\n";
        // The added line must be in UTF-16LE as well; single bytes put at the end would make the
        // file unreadable.
        QTest::newRow("UTF-16LE, new key")
            << utf16Le("[S]\r\na=1\r\n") << QByteArray("S") << utf16Le("[S]\r\na=1\r\nk=v\r\n");
    }
    void addedLinesFollowTheFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        QVERIFY(writeFile(path, before));
        QVERIFY(ProfileFile(path.toStdString()).write(s(section), "k", "v"));
        QCOMPARE(readAll(path), after);
        // Reads the file anew from the disk. The byte comparison shows the layout; this shows that
        // ProfileFile understands its own output.
        const ProfileFile back(path.toStdString());
        QCOMPARE(back.readString(s(section), "k", "-"), std::string("v"));
        // Only the rows that begin with a=1 under [S] can be asked for it. The UTF-16LE row does
        // not match any of these patterns, since a zero byte stands after every letter; its bytes
        // were compared above.
        if (before.contains("[S]\r\na=1") || before.contains("[S]\na=1") || before.contains("[S]\ra=1"))
            QCOMPARE(back.readString("S", "a", "-"), std::string("1"));
    }

    void writeKeepsModeAndLink()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath("real.ini");
        const QString link = dir.filePath("link.ini");
        QVERIFY(writeFile(real, "[S]\r\nk=1\r\n"));
        // Set by chmod, which the umask does not touch, and unlike the usual 0644, so that a
        // replaced file with default rights would be noticed.
        QVERIFY(::chmod(real.toLocal8Bit().constData(), 0640) == 0);
        QVERIFY(QFile::link(real, link));
        QVERIFY(ProfileFile(link.toStdString()).write("S", "k", "2"));
        // Renaming a new file onto the link's own path would put a regular file in its place and
        // leave the real one old. The write has to follow the link to its target first.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readAll(real), QByteArray("[S]\r\nk=2\r\n"));
        struct stat st {};
        QVERIFY(::stat(real.toLocal8Bit().constData(), &st) == 0);
        // The mask drops the file type and keeps the permission bits together with setuid, setgid
        // and sticky.
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QCOMPARE(entries(dir.path()), QStringList({"link.ini", "real.ini"}));  // no temporary left
    }

    void valueWithLineBreakIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        const QByteArray original("[S]\r\nk=1\r\n");
        QVERIFY(writeFile(path, original));
        ProfileFile f(path.toStdString());
        std::string why;
        // Written as it is, this value would become three lines: a cut-off k, a second [S] and a
        // key j that nobody asked to write. It has to be refused whole, with the key named in the
        // reason.
        QVERIFY(!f.write("S", "k", "x\r\n[S]\r\nj=injected", &why));
        QCOMPARE(why, std::string("the value of k holds a line break"));
        // A key name with a line break would split the line in the same way. The reason of the
        // call before is replaced, not added to.
        QVERIFY(!f.write("S", "bad\nkey", "1", &why));
        QCOMPARE(why, std::string("\"bad\nkey\" cannot be a key name"));
        QCOMPARE(readAll(path), original);
    }

    void failedWriteLeavesNoTrace()
    {
        QTemporaryDir dir;
        // The parent of the path is a regular file (permissions would not stop root).
        QVERIFY(writeFile(dir.filePath("plain"), "not a folder"));
        ProfileFile underFile(dir.filePath("plain/keyreg.ini").toStdString());
        std::string why;
        QVERIFY(!underFile.write("COMPORT", "PortName", "COM3", &why));
        QCOMPARE(why, std::string("Not a directory"));
        QCOMPARE(readAll(dir.filePath("plain")), QByteArray("not a folder"));

        // A folder stands where the file should be.
        QVERIFY(QDir(dir.path()).mkdir("keyreg.ini"));
        ProfileFile atDir(dir.filePath("keyreg.ini").toStdString());
        QVERIFY(!atDir.write("COMPORT", "PortName", "COM3", &why));
        QCOMPARE(why, std::string("it is not a regular file"));
        QVERIFY(QFileInfo(dir.filePath("keyreg.ini")).isDir());
        // The folder named keyreg.ini and the plain file are all there is: neither failed write
        // left a temporary file behind.
        QCOMPARE(entries(dir.path()), QStringList({"keyreg.ini", "plain"}));
    }

    void fullDiskLeavesOldFileByteIdentical()
    {
        // A file-size limit makes the write of the temporary file fail as a full disk would.
        QTemporaryDir dir;
        const QString path = dir.filePath("keyreg.ini");
        const QByteArray original = golden("windows_keyreg.ini");
        QVERIFY(writeFile(path, original));
        ProfileFile f(path.toStdString());

        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit fails with EFBIG instead, which is the "File too large" expected below.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        // Only the soft limit is lowered. The hard one stays as it was, so the old limit can be
        // set again without special rights.
        rlimit small = old;
        small.rlim_cur = 64;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        std::string why;
        // The result is kept and checked only after the limit and the handler are back. A failing
        // check returns at once, which would leave the limit on for the tests that follow.
        const bool written = f.write("COMPORT", "PortName", "COM12", &why);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!written);
        QCOMPARE(why, std::string("File too large"));
        QCOMPARE(readAll(path), original);
        QCOMPARE(entries(dir.path()), QStringList({"keyreg.ini"}));
        QVERIFY(f.write("COMPORT", "PortName", "COM12"));  // and works again with room
    }

    // A file above the size limit is damaged, not settings: nothing is read from it and no
    // write replaces it, whatever it holds.
    void tooLargeFileIsNeitherReadNorWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("keyreg.ini");
        QByteArray big("[COMPORT]\r\nPortName=COM7\r\n");
        // Fills up with LF to exactly one byte over the limit. The start takes 26 bytes, so for a
        // limit of 1 MiB (1048576) this adds 1048551 bytes. The content is valid throughout, so
        // only the size can be the reason for the refusal.
        big += QByteArray(int(platform::kProfileFileMax) + 1 - big.size(), '\n');
        QVERIFY(writeFile(path, big));
        ProfileFile f(path.toStdString());
        // The state tells why nothing can be read, which the empty result of read alone would not.
        QCOMPARE(int(f.state()), int(platform::ProfileState::TooLarge));
        QVERIFY(!f.read("COMPORT", "PortName"));
        std::string why;
        QVERIFY(!f.write("COMPORT", "PortName", "COM3", &why));
        QCOMPARE(why, std::string("the file is larger than 1 MiB and is taken as damaged"));
        QCOMPARE(readAll(path), big);
        QCOMPARE(entries(dir.path()), QStringList({"keyreg.ini"}));

        // One byte less is a settings file like any other.
        big.chop(1);
        QVERIFY(writeFile(path, big));
        // A new object, because f still stands for its reading of the larger file. Exactly at the
        // limit is allowed.
        ProfileFile g(path.toStdString());
        QCOMPARE(int(g.state()), int(platform::ProfileState::Ok));
        QCOMPARE(g.read("COMPORT", "PortName").value_or("-"), std::string("COM7"));
    }

    void fifoIsNotWaitedFor()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("keyreg.ini");
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here. A plain open would hang the test instead of failing it.
        QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
        ProfileFile f(path.toStdString());
        QCOMPARE(int(f.state()), int(platform::ProfileState::Unreadable));
        QVERIFY(!f.read("COMPORT", "PortName"));
        QVERIFY(!f.write("COMPORT", "PortName", "COM3"));
        // The FIFO is still there and still not a regular file, so the refused write did not put a
        // new file in its place.
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    }

    // The reads of one ProfileFile come from one reading of the file.
    void readsComeFromOneReading()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        QVERIFY(writeFile(path, "[S]\r\na=1\r\nb=2\r\n"));
        const ProfileFile f(path.toStdString());
        QCOMPARE(f.read("S", "a").value_or("-"), std::string("1"));
        // With the file gone, a second look at the disk would find nothing and give "-". Only
        // values kept from the first reading can give 2.
        QVERIFY(QFile::remove(path));
        QCOMPARE(f.read("S", "b").value_or("-"), std::string("2"));
    }

    // Many keys in one write give the bytes that the same keys written one at a time give.
    void oneWriteOfManyKeysAsKeyByKey_data()
    {
        QTest::addColumn<QByteArray>("before");
        // A marker for the test, not content: it tells "no file at all" from the empty file of the
        // next row.
        QTest::newRow("no file") << QByteArray("<none>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("Windows file") << golden("windows_keyreg.ini");
        // Section and key names are in lower case, so the list must find them whatever their case,
        // and the last line has to get its end before a key can follow.
        QTest::newRow("LF, no end on the last line")
            << QByteArray("; top\n[file]\ndatafile=x\n[COMPORT]\nbaudrate=9600");
        QTest::newRow("section with blank tail")
            << QByteArray("[COMPORT]\r\nPortName=COM1\r\n\r\n\r\n[Other]\r\nk=v\r\n");
    }
    void oneWriteOfManyKeysAsKeyByKey()
    {
        QFETCH(QByteArray, before);
        // Entries that depend on each other: "extra" must find the section that "Extra" has just
        // made, and the last entry writes PortName again, so COM13 replaces COM12. A write that
        // looked only at the old file would add the section or the key twice.
        const std::vector<ProfileFile::Entry> keys = {{"COMPORT", "PortName", "COM12"},
                                                      {"COMPORT", "BaudRate", "38400"},
                                                      {"COMPORT", "NewKey__", "n"},
                                                      {"FILE", "DataFile", "C:\\Dat\\a.Csv"},
                                                      {"Extra", "one", "1"},
                                                      {"extra", "two", "2"},
                                                      {"COMPORT", "portname", "COM13"}};
        QTemporaryDir dir;
        const QString one = dir.filePath("one.ini");
        const QString many = dir.filePath("many.ini");
        if (before != "<none>") {
            QVERIFY(writeFile(one, before));
            QVERIFY(writeFile(many, before));
        }
        // One object for all the single writes, so each must see the lines the one before has
        // added.
        ProfileFile byKey(one.toStdString());
        for (const ProfileFile::Entry& e : keys)
            QVERIFY(byKey.write(e.section, e.key, e.value));
        QVERIFY(ProfileFile(many.toStdString()).write(keys));
        QCOMPARE(readAll(many), readAll(one));
        QCOMPARE(ProfileFile(many.toStdString()).read("comport", "PORTNAME").value_or("-"),
                 std::string("COM13"));
    }

    // All or nothing: one entry that cannot be written refuses the list, the entries before it too.
    void badKeyRefusesTheWholeList_data()
    {
        QTest::addColumn<int>("bad");  // which of the three entries is refused
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 1;
        QTest::newRow("last") << 2;
    }
    void badKeyRefusesTheWholeList()
    {
        QFETCH(int, bad);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        const QByteArray before("[S]\r\na=1\r\n");
        QVERIFY(writeFile(path, before));
        // The three entries differ in kind: a changed value, a new key and a new section. With the
        // bad value in each place in turn, the entries before it would show up in the file if they
        // were saved early.
        std::vector<ProfileFile::Entry> list{{"S", "a", "2"}, {"S", "b", "new"}, {"T", "c", "3"}};
        list[size_t(bad)].value = "x\r\n[S]\r\nc=injected";
        ProfileFile f(path.toStdString());
        std::string why;
        QVERIFY(!f.write(list, &why));
        QCOMPARE(why, "the value of " + list[size_t(bad)].key + " holds a line break");
        QCOMPARE(readAll(path), before);
        QCOMPARE(entries(dir.path()), QStringList({"t.ini"}));
    }

    // A value the program read and did not change goes back exactly as it stood, whatever the
    // file's form, while the keys it did change are written beside it.
    void unchangedValuesStayByteForByte_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");  // PortName written as COM7, DataFile as read
        // Neither é nor the cup has a CP932 code, so the program sees '?' for them. Writing those
        // back as text would destroy the name in the file.
        const QString text =
            QStringLiteral("[COMPORT]\r\nPortName=COM3\r\n[FILE]\r\nDataFile=/home/ana/café ☕.Csv\r\n");
        QString changed = text;
        changed.replace(QStringLiteral("COM3"), QStringLiteral("COM7"));
        QTest::newRow("UTF-8 with mark (é, a cup)")
            << kUtf8Mark + text.toUtf8() << kUtf8Mark + changed.toUtf8();
        QTest::newRow("UTF-16LE (é, a cup)") << utf16Le(text) << utf16Le(changed);
        // The value read is C:\x.Csv without quotes. Written back unchanged, it must not cost the
        // line its quotes or the blanks around them.
        QTest::newRow("CP932, quotes and blanks")
            << QByteArray("[COMPORT]\nPortName=COM3\n[FILE]\nDataFile =  \"C:\\x.Csv\"  \n")
            << QByteArray("[COMPORT]\nPortName=COM7\n[FILE]\nDataFile =  \"C:\\x.Csv\"  \n");
        // The file starts with the mark twice. The first one tells the encoding, the second is
        // text of the comment line and must not be dropped by the save. There is no DataFile here,
        // so only PortName is written.
        QTest::newRow("UTF-16LE text after a second mark")
            << utf16Le(QStringLiteral("\uFEFF; keyreg\r\n[COMPORT]\r\nPortName=COM3\r\n"))
            << utf16Le(QStringLiteral("\uFEFF; keyreg\r\n[COMPORT]\r\nPortName=COM7\r\n"));
    }
    void unchangedValuesStayByteForByte()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("keyreg.ini");
        QVERIFY(writeFile(path, before));
        // In the second round PortName is already COM7, so nothing in the list changes anything
        // and the bytes must stay.
        for (int round = 0; round < 2; ++round) {  // start and Quit, twice
            ProfileFile f(path.toStdString());
            std::vector<ProfileFile::Entry> quit{{"COMPORT", "PortName", "COM7"}};
            // The key is put on the list only if the file has it; otherwise the save would add a
            // [FILE] section that the expected bytes do not have.
            if (const auto dataFile = f.read("FILE", "DataFile"))
                quit.push_back({"FILE", "DataFile", *dataFile});
            QVERIFY(f.write(quit));
            QCOMPARE(readAll(path), after);
        }
    }

    // A value with blanks of its own is written as given; the file's blanks after '=' make way,
    // so the line is the same after every write.
    void valueWithItsOwnBlanksDoesNotGrow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.ini");
        QVERIFY(writeFile(path, "[S]\r\nk=  old\r\nj=  old\r\n"));
        // After the first round k reads as "two", since blanks around a value are dropped, and so
        // differs from the " two" being written. Each write must still give "k= two" and not one
        // blank more. The value of j has no blanks of its own, so the two in the file stay.
        for (int round = 0; round < 3; ++round) {
            QVERIFY(ProfileFile(path.toStdString()).write({{"S", "k", " two"}, {"S", "j", "new"}}));
            QCOMPARE(readAll(path), QByteArray("[S]\r\nk= two\r\nj=  new\r\n"));
        }
    }

    // Files as someone without root's rights meets them. Run as root, this starts itself again
    // as the user nobody on a prepared folder; that second run does the writes and checks.
    void permissionsAsAnOrdinaryUser()
    {
        // Set only for the second run, which the last lines of this function start. It selects the
        // checks and names the folder that root has prepared for them.
        const QByteArray child = qgetenv("KR_TEST_PROFILE_DIR");
        if (!child.isEmpty()) {
            const QString base = QString::fromLocal8Bit(child);
            // A read-only file in a folder we may write: not replaced, NG.
            ProfileFile ro((base + "/open/ro.ini").toStdString());
            std::string why;
            // The folder would allow a new file to be renamed over this one, as that needs no
            // right to the file itself. The refusal therefore has to come from looking at the
            // file's own permissions.
            QVERIFY(!ro.write("COMPORT", "PortName", "COM9", &why));
            QCOMPARE(why, std::string("Permission denied"));
            QCOMPARE(readAll(base + "/open/ro.ini"), QByteArray("[COMPORT]\r\nPortName=COM1\r\n"));
            QCOMPARE(int(QFileInfo(base + "/open/ro.ini").permissions() & QFile::WriteOwner), 0);
            // A dangling link: its target is created, the link stays a link.
            QVERIFY(
                ProfileFile((base + "/open/link.ini").toStdString()).write("COMPORT", "PortName", "COM9"));
            QVERIFY(QFileInfo(base + "/open/link.ini").isSymLink());
            QCOMPARE(readAll(base + "/open/made.ini"), QByteArray("[COMPORT]\r\nPortName=COM9\r\n"));
            // A writable file in a folder we may not write: rewritten in place.
            ProfileFile inPlace((base + "/closed/rw.ini").toStdString());
            // No temporary file can be made in this folder, so the new content has to go into the
            // existing file itself.
            QVERIFY(inPlace.write({{"COMPORT", "PortName", "COM12"}, {"FILE", "DataFile", "x.Csv"}}));
            QCOMPARE(readAll(base + "/closed/rw.ini"),
                     QByteArray("[COMPORT]\r\nPortName=COM12\r\n\r\n[FILE]\r\nDataFile=x.Csv\r\n"));
            // The same where the longer content does not fit: the old content stays.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            // The old content is 26 bytes and fits under 40, the new one would be 122. Writing in
            // place can fail halfway, so the old bytes must still be there, or be back, after the
            // failure.
            small.rlim_cur = 40;
            setrlimit(RLIMIT_FSIZE, &small);
            const bool grown = ProfileFile((base + "/closed/full.ini").toStdString())
                                   .write("COMPORT", "PortName", std::string(100, 'x'), &why);
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
            QVERIFY(!grown);
            QCOMPARE(why, std::string("File too large"));
            QCOMPARE(readAll(base + "/closed/full.ini"), QByteArray("[COMPORT]\r\nPortName=COM1\r\n"));
            // Neither the rewrite in place nor the failed one left another file in the folder.
            QCOMPARE(QDir(base + "/closed").entryList(QDir::Files | QDir::Hidden),
                     QStringList({"full.ini", "rw.ini"}));
            // No file in a folder we may not write: nothing to be done.
            QVERIFY(!ProfileFile((base + "/closed/new.ini").toStdString()).write("S", "k", "v", &why));
            QCOMPARE(why, std::string("Permission denied"));
            // The second run ends here. What follows prepares the folder and starts that run, and
            // is for the first one only.
            return;
        }
        // Giving files to another user and running as that user both need root, so without it the
        // test is skipped, not failed.
        if (::getuid() != 0)
            QSKIP("needs root to start itself as another user");
        QTemporaryDir dir;
        const QString base = dir.path();
        QVERIFY(QDir(base).mkdir("open") && QDir(base).mkdir("closed"));
        const QByteArray content("[COMPORT]\r\nPortName=COM1\r\n");
        QVERIFY(writeFile(base + "/open/ro.ini", content));
        QVERIFY(writeFile(base + "/closed/rw.ini", content));
        QVERIFY(writeFile(base + "/closed/full.ini", content));
        QVERIFY(QFile::link(base + "/open/made.ini", base + "/open/link.ini"));
        // Gives a path to user and group 65534, by custom nobody on Linux, and sets its mode. Both
        // calls must work, or the second run would meet other rights than the ones it is to test.
        const auto own = [](const QString& p, mode_t mode) {
            const QByteArray n = QFile::encodeName(p);
            return ::chown(n.constData(), 65534, 65534) == 0 && ::chmod(n.constData(), mode) == 0;
        };
        // QTemporaryDir makes its folder for the owner alone. Without this the other user could
        // not get into it, and every check would fail for the wrong reason.
        QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);
        QVERIFY(own(base + "/open", 0755));
        QVERIFY(own(base + "/open/ro.ini", 0444));
        // The folder stays root's, so nobody may enter and list it but not create or rename
        // anything in it, while the two files inside are nobody's own and writable.
        QVERIFY(::chmod(QFile::encodeName(base + "/closed").constData(), 0755) == 0);  // root's
        QVERIFY(own(base + "/closed/rw.ini", 0644));
        QVERIFY(own(base + "/closed/full.ini", 0644));
        // Naming the function as an argument makes Qt Test run just this one, and the variable
        // sends it into the branch at the top.
        const int code = runAndWait(
            asNobody({QCoreApplication::applicationFilePath().toStdString(), "permissionsAsAnOrdinaryUser"}),
            {"KR_TEST_PROFILE_DIR=" + base.toStdString()});
        // Qt Test exits with the number of failed tests, so 0 means that all the checks of the
        // second run passed.
        QCOMPARE(code, 0);
    }
};

// Needs no display, which matters for the second run as another user, but still makes the
// QCoreApplication that applicationFilePath depends on.
QTEST_GUILESS_MAIN(TstProfile)
#include "tst_profile.moc"
