// Key-code data files: golden files in every header mode, the reading rules line by line, and
// a file as the Windows program writes it. Tables start from a "before" state that differs
// from every file, so what the reader clears and what it keeps both show.

#include "KeyFile.h"

#include "CodePage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using keyfile::KeyTable;

namespace {

// The state of the window before a file is read: every cell and box filled.
KeyTable before()
{
    // These values work as markers. After a read, PREV or 9999 in a result means the file had no
    // line for that box, and "old7" in a row means the row was not cleared. A headerMode of 1
    // shows the reset too, since a file without header lines must bring it to 0.
    KeyTable t;
    t.headerMode = 1;
    t.idTicked = false;
    t.mkCode = "PREV";
    t.idCode = "9999";
    // Rows count from 1 to kKeys, so index 0 is left as constructed; rowZeroNeverUsed() fills it
    // itself.
    for (int r = 1; r <= keyfile::kKeys; ++r) {
        t.code[size_t(r)] = QStringLiteral("old%1").arg(r);
        t.comment[size_t(r)] = QStringLiteral("was %1").arg(r);
    }
    return t;
}

// Non-empty rows as "row=code|comment", for comparing whole tables in one go.
QStringList filledRows(const KeyTable& t)
{
    // Row 0 is not looked at, so a stray value there would not show in a comparison made through
    // this list.
    QStringList rows;
    for (int r = 1; r <= keyfile::kKeys; ++r) {
        // A row counts as filled when either cell has text, so a row with a comment alone appears
        // as "5=|only comment". The two-string arg() replaces both places in one pass, so a
        // percent sign in a code is not taken for a placeholder.
        if (!t.code[size_t(r)].isEmpty() || !t.comment[size_t(r)].isEmpty())
            rows << QStringLiteral("%1=%2|%3").arg(r).arg(t.code[size_t(r)], t.comment[size_t(r)]);
    }
    return rows;
}

// Gives the lines the writer produces for rows without code and comment, both ends included:
// emptyKeyLines(3, 4) is KC:03,, and KC:04,, each with CR LF. A from greater than to gives
// nothing.
QByteArray emptyKeyLines(int from, int to)
{
    QByteArray out;
    for (int r = from; r <= to; ++r)
        out += "KC:" + QByteArray::number(r).rightJustified(2, '0') + ",,\r\n";
    return out;
}

// A file that cannot be opened comes back as an empty array, not as an error. An empty array is
// also a valid empty table, so the caller has to check the size before it reads. KEYREG_CORE_DATA
// must be a string literal, as it is joined to the slash at compile time.
QByteArray dataFile(const char* name)
{
    QFile f(QStringLiteral(KEYREG_CORE_DATA "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// the table for the slot of the same name without that ending, which then runs once per row; a
// renamed pair must be renamed together.
class TestKeyFile : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void idWritten_data();
    void idWritten();
    void reading_data();
    void reading();
    void integerErrorStopsWithoutClearing();
    void commaInCodeIsCutOnRead();
    void windowsFileReadsAndWritesIdentically();
    void rowZeroNeverUsed();
    void lineEndsInValuesBecomeBlanks();
    void anyBytesInCellsSurviveReadAndWrite();
    void bytesWithoutATableLineAreNoTable_data();
    void bytesWithoutATableLineAreNoTable();
    void utf8WithByteOrderMarkReadsAndWritesBackSo();
    void editorFilesReadAndWriteBackUnchanged_data();
    void editorFilesReadAndWriteBackUnchanged();
    void cp932BehindAMarkNeverReadsBackAsUtf8();
    void codesCp932CannotSendAreNamed_data();
    void codesCp932CannotSendAreNamed();
    void readFileSaysWhy_data();
    void readFileSaysWhy();
    void whereTheReadingStopped_data();
    void whereTheReadingStopped();
};

// Each row gives the boxes to write, the header lines expected in the file, and the boxes after
// reading that file into before(). The two sets differ wherever the format has no place for a
// value.
void TestKeyFile::roundTrip_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("mkCode");
    QTest::addColumn<QString>("idCode");
    QTest::addColumn<QByteArray>("header"); // the file's lines before the key lines
    QTest::addColumn<QString>("mkBack");    // boxes after reading into before()
    QTest::addColumn<QString>("idBack");
    QTest::addColumn<bool>("tickedBack");

    // The ID is written as four hex digits with the low byte first: 12 is 000C, so the line says
    // 0C00. Reading pads the decimal value to four digits, which turns "12" into "0012".
    QTest::newRow("mode 2 with ID") << 2 << true << "0075"
                                    << "12" << QByteArray("MK:0075\r\nID:0C00\r\n") << "0075"
                                    << "0012" << true;
    // Without the tick, mode 2 writes a CUSTOM line and no ID line. The ID typed as 5 is therefore
    // lost, and the box keeps 9999 from before().
    QTest::newRow("mode 2 custom") << 2 << false << "12AB"
                                   << "5" << QByteArray("CUSTOM:12AB\r\n") << "12AB"
                                   << "9999" << false;
    // Mode 1 writes the ID line alone: 1234 is 04D2, low byte first D204. Reading an ID line sets
    // the tick, although the table was written with it off.
    QTest::newRow("mode 1") << 1 << false << "0075"
                            << "1234" << QByteArray("ID:D204\r\n") << "PREV"
                            << "1234" << true;
    // Mode 0 writes no header at all, so neither box nor the tick is stored and both boxes keep
    // their earlier text.
    QTest::newRow("mode 0") << 0 << true << "0075"
                            << "1234" << QByteArray() << "PREV"
                            << "9999" << false;
    // Mend: a code box of fewer than four characters reads back as those characters alone.
    QTest::newRow("short code") << 2 << true << "75"
                                << "0" << QByteArray("MK:75\r\nID:0000\r\n") << "75"
                                << "0000" << true;
    // The writer puts out the code at full length; the cut to four characters happens in the
    // reader.
    QTest::newRow("long code cut to four") << 2 << false << "12ABCD"
                                           << "" << QByteArray("CUSTOM:12ABCD\r\n") << "12AB"
                                           << "9999" << false;
    // Only the low 16 bits of the ID are kept: 70000 is 11170 in hex, which leaves 1170, written
    // 7011 and read back as 4464. The empty code replaces PREV, because the MK line is there even
    // though nothing follows its colon.
    QTest::newRow("empty code") << 2 << true << ""
                                << "70000" << QByteArray("MK:\r\nID:7011\r\n") << ""
                                << "4464" << true;
}

// Checks the written bytes against a file put together by hand, then reads them back over a filled
// table. Writer and reader are thus tested apart, and a mistake that both share cannot cancel
// itself out.
void TestKeyFile::roundTrip()
{
    QFETCH(int, mode);
    QFETCH(bool, ticked);
    QFETCH(QString, mkCode);
    QFETCH(QString, idCode);
    QFETCH(QByteArray, header);
    QFETCH(QString, mkBack);
    QFETCH(QString, idBack);
    QFETCH(bool, tickedBack);

    KeyTable t;
    t.headerMode = mode;
    t.idTicked = ticked;
    t.mkCode = mkCode;
    t.idCode = idCode;
    t.code[1] = "0x1B";
    t.comment[1] = "Esc";
    t.code[2] = "A B"; // blanks stay
    t.comment[35] = QString::fromUtf8("コメントだけ");
    t.code[70] = "Z";
    t.comment[70] = "last, with comma";

    // All 70 key lines are expected, filled or not. The comment of row 35 is spelled as CP932
    // bytes, two for each of its six characters, so the check does not lean on the conversion it
    // is testing.
    const QByteArray expected = header + "KC:01,0x1B,Esc\r\nKC:02,A B,\r\n" + emptyKeyLines(3, 34) +
                                "KC:35,,\x83\x52\x83\x81\x83\x93\x83\x67\x82\xBE\x82\xAF\r\n" +
                                emptyKeyLines(36, 69) + "KC:70,Z,last, with comma\r\n";
    const QByteArray bytes = keyfile::write(t);
    QCOMPARE(bytes, expected);

    // Starting from filled rows, the comparison of filledRows() below also proves that rows empty
    // in the file lost their old text.
    KeyTable back = before();
    const keyfile::ReadResult r = keyfile::read(bytes, back);
    QVERIFY(!r.integerError);
    QCOMPARE(back.headerMode, mode);
    QCOMPARE(back.idTicked, tickedBack);
    QCOMPARE(back.mkCode, mkBack);
    QCOMPARE(back.idCode, idBack);
    QCOMPARE(filledRows(back), filledRows(t));
    // Written again, the table gives the same file where the boxes survived the format.
    if (mkBack == mkCode && idBack.toInt() == idCode.toInt() && tickedBack == ticked)
        QCOMPARE(keyfile::write(back), bytes);
}

// The ID box is free text, and these rows fix how it becomes a number. Text that is no integer
// counts as 1, which is 0100 with the low byte first.
void TestKeyFile::idWritten_data()
{
    QTest::addColumn<QString>("idCode");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("empty writes 1") << "" << QByteArray("ID:0100");
    QTest::newRow("letters write 1") << "abc" << QByteArray("ID:0100");
    // A blank after the digits makes the text no integer, so 1 is written, while a blank before
    // them is accepted in the next row.
    QTest::newRow("blank after writes 1") << "12 " << QByteArray("ID:0100");
    QTest::newRow("blank before") << " 12" << QByteArray("ID:0C00");
    // A dollar sign marks hex as 0x does: $10 is 16, or 0010, which is written 1000.
    QTest::newRow("hex") << "$10" << QByteArray("ID:1000");
    QTest::newRow("0x hex") << "0x1234" << QByteArray("ID:3412");
    // A negative number is written as its low 16 bits, so -1 becomes FFFF.
    QTest::newRow("negative") << "-1" << QByteArray("ID:FFFF");
    QTest::newRow("zero") << "0000" << QByteArray("ID:0000");
    QTest::newRow("past 16 bits") << "70000" << QByteArray("ID:7011");
}

void TestKeyFile::idWritten()
{
    QFETCH(QString, idCode);
    QFETCH(QByteArray, line);
    KeyTable t;
    t.headerMode = 1;
    t.idCode = idCode;
    const QByteArray bytes = keyfile::write(t);
    // The first key line is part of the comparison, so an extra header line between the ID and the
    // keys would fail. On a mismatch the first 20 bytes are printed.
    QVERIFY2(bytes.startsWith(line + "\r\nKC:01,,\r\n"), bytes.left(20).constData());
    // One ID line and 70 key lines.
    QCOMPARE(bytes.count('\n'), 71);
}

// Each row is a whole file and the state expected after reading it into before(). PREV and 9999
// stand for boxes the file does not set. An empty row list means that the old cells were cleared
// and nothing took their place.
void TestKeyFile::reading_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("mkCode");
    QTest::addColumn<QString>("idCode");
    QTest::addColumn<QStringList>("rows");

    using S = QStringList;
    // Even with nothing to read, the mode goes to 0 and the cells are cleared, while the two boxes
    // keep their text.
    QTest::newRow("empty file") << QByteArray() << 0 << false << "PREV"
                                << "9999" << S{};
    QTest::newRow("LF line ends") << QByteArray("MK:0075\nID:0C00\nKC:01,a,b\nKC:02,c,d\n") << 2 << true
                                  << "0075"
                                  << "0012" << S{"1=a|b", "2=c|d"};
    // The later header line decides the tick: CUSTOM takes it away, ID sets it again. The mode
    // stays 2, as an ID line does not lower it to 1 after a code line.
    QTest::newRow("CUSTOM then ID ticks")
        << QByteArray("CUSTOM:12AB\r\nID:0C00\r\nKC:01,a,b\r\n") << 2 << true << "12AB"
        << "0012" << S{"1=a|b"};
    // The other order ends unticked, but the ID box keeps the number read before, so the tick and
    // the box are separate states.
    QTest::newRow("ID then CUSTOM unticks")
        << QByteArray("ID:0C00\r\nCUSTOM:12AB\r\n") << 2 << false << "12AB"
        << "0012" << S{};
    QTest::newRow("ID alone is mode 1") << QByteArray("ID:D204\r\n") << 1 << true << "PREV"
                                        << "1234" << S{};
    // Each pair of digits is converted by itself and a bad one counts as 0. ZZ gives a low byte of
    // 0, and 01 is the high byte, so the value is 256.
    QTest::newRow("ID bad pairs count 0") << QByteArray("ID:ZZ01\r\n") << 1 << true << "PREV"
                                          << "0256" << S{};
    // Four digits are the least the box shows, not the most: 65535 keeps its five.
    QTest::newRow("ID largest") << QByteArray("ID:FFFF\r\n") << 1 << true << "PREV"
                                << "65535" << S{};
    // A missing high pair counts as 0, so 0C alone is 12.
    QTest::newRow("ID short line") << QByteArray("ID:0C\r\n") << 1 << true << "PREV"
                                   << "0012" << S{};
    QTest::newRow("ID one digit pair") << QByteArray("ID:C\r\n") << 1 << true << "PREV"
                                       << "0012" << S{};
    QTest::newRow("ID nothing") << QByteArray("ID:\r\n") << 1 << true << "PREV"
                                << "0000" << S{};
    // The pairs are taken by position, blank included: " C" is not valid hex and counts as 0, and
    // the "00" after it is the high byte.
    QTest::newRow("ID blank in pair") << QByteArray("ID: C00\r\n") << 1 << true << "PREV"
                                      << "0000" << S{};
    // The value starts at the fourth character whatever the second and third are. AB without a
    // high pair is 171, padded to 0171.
    QTest::newRow("header letter alone decides") << QByteArray("Mxx1234\r\nIxxAB\r\n") << 2 << true << "1234"
                                                 << "0171" << S{};
    // Reading ends at the empty line, so row 3 after it is not taken over.
    QTest::newRow("empty line ends") << QByteArray("KC:01,a,\r\nKC:02,b,\r\n\r\nKC:03,c,\r\n") << 0 << false
                                     << "PREV"
                                     << "9999" << S{"1=a|", "2=b|"};
    // The MK line after the stop is not read either, which is why the mode stays 0 and the box
    // PREV.
    QTest::newRow("unknown letter ends")
        << QByteArray("KC:01,a,\r\nX\r\nKC:03,c,\r\nMK:1111\r\n") << 0 << false << "PREV"
        << "9999" << S{"1=a|"};
    QTest::newRow("lower case ends") << QByteArray("kc:01,a,\r\n") << 0 << false << "PREV"
                                     << "9999" << S{};
    QTest::newRow("blank first ends") << QByteArray(" KC:01,a,\r\n") << 0 << false << "PREV"
                                      << "9999" << S{};
    // The rows after the last key read are cleared at the end, and the last key is the one of the
    // last line, not the highest. With 10 and then 5, rows 6 to 70 are emptied and "ten" goes with
    // them.
    QTest::newRow("KC:10 then KC:05") << QByteArray("KC:10,ten,\r\nKC:05,five,\r\n") << 0 << false << "PREV"
                                      << "9999" << S{"5=five|"};
    QTest::newRow("end after out-of-order")
        << QByteArray("KC:10,ten,\r\nKC:05,five,\r\nstop\r\nKC:20,x,\r\n") << 0 << false << "PREV"
        << "9999" << S{"5=five|"};
    // Number 0 ends the reading and counts as the last key, so the clearing starts at row 1 and
    // takes the "a" already read. A negative number does the same in the next row.
    QTest::newRow("KC:00 empties all")
        << QByteArray("KC:01,a,\r\nKC:00,zero,\r\nKC:02,b,\r\n") << 0 << false << "PREV"
        << "9999" << S{};
    QTest::newRow("KC:-1 empties all") << QByteArray("KC:01,a,\r\nKC:-1,x,\r\n") << 0 << false << "PREV"
                                       << "9999" << S{};
    // A number above 70 also ends the reading, but it does not become the last key: rows 1 and 70
    // stay and row 2 is not read.
    QTest::newRow("KC:71 ends, keeps")
        << QByteArray("KC:01,a,\r\nKC:70,z,\r\nKC:71,x,\r\nKC:02,b,\r\n") << 0 << false << "PREV"
        << "9999" << S{"1=a|", "70=z|"};
    QTest::newRow("KC:99 ends") << QByteArray("KC:03,c,\r\nKC:99,x,\r\nKC:04,d,\r\n") << 0 << false << "PREV"
                                << "9999" << S{"3=c|"};
    // The number is the fourth and fifth character, read with the same leniency as the ID box: a
    // leading blank is allowed here, and $A is 10 in the next row.
    QTest::newRow("KC number with blank") << QByteArray("KC: 7,seven,\r\n") << 0 << false << "PREV"
                                          << "9999" << S{"7=seven|"};
    QTest::newRow("KC number in hex") << QByteArray("KC:$A,ten,\r\n") << 0 << false << "PREV"
                                      << "9999" << S{"10=ten|"};
    // Counted from 1, position 6 is where the comma belongs. It is skipped unchecked, so the x is
    // lost and the code starts at position 7, running to the next comma.
    QTest::newRow("position 6 not looked at") << QByteArray("KC:08xcode;x,c\r\n") << 0 << false << "PREV"
                                              << "9999" << S{"8=code;x|c"};
    // Lines that end before their fields are still key lines; the cells they lack are empty.
    QTest::newRow("KC without fields") << QByteArray("KC:03\r\nKC:04,\r\n") << 0 << false << "PREV"
                                       << "9999" << S{};
    QTest::newRow("comment only") << QByteArray("KC:05,,only comment\r\n") << 0 << false << "PREV"
                                  << "9999" << S{"5=|only comment"};
    // Only the first comma after the code splits. The rest of the line is the comment, including a
    // comma at its end.
    QTest::newRow("further commas in comment") << QByteArray("KC:06,a,b,c,\r\n") << 0 << false << "PREV"
                                               << "9999" << S{"6=a|b,c,"};
    // The second line for a row replaces both cells, even with nothing, so "a" and "b" do not
    // survive.
    QTest::newRow("same row twice") << QByteArray("KC:06,a,b\r\nKC:06,,\r\nKC:07,c,\r\n") << 0 << false
                                    << "PREV"
                                    << "9999" << S{"7=c|"};
    // Mends: a line end is never part of a value, the last line is read whole, and a long
    // line stays one line.
    QTest::newRow("mend: short MK code") << QByteArray("MK:12\r\n") << 2 << true << "12"
                                         << "9999" << S{};
    QTest::newRow("mend: short MK code, LF") << QByteArray("MK:12\n") << 2 << true << "12"
                                             << "9999" << S{};
    QTest::newRow("mend: short CUSTOM code") << QByteArray("CUSTOM:AB\r\n") << 2 << false << "AB"
                                             << "9999" << S{};
    QTest::newRow("mend: empty MK code") << QByteArray("MK:\r\n") << 2 << true << ""
                                         << "9999" << S{};
    QTest::newRow("mend: last line without end") << QByteArray("KC:01,code,comment") << 0 << false << "PREV"
                                                 << "9999" << S{"1=code|comment"};
    QTest::newRow("mend: last line code only")
        << QByteArray("KC:01,a,b\r\nKC:02,code") << 0 << false << "PREV"
        << "9999" << S{"1=a|b", "2=code|"};
    QTest::newRow("mend: last MK line without end") << QByteArray("MK:12") << 2 << true << "12"
                                                    << "9999" << S{};
    // The CR is taken as the line end although no LF follows, so it does not end up in the
    // comment.
    QTest::newRow("last line cut after CR") << QByteArray("KC:01,a,b\r") << 0 << false << "PREV"
                                            << "9999" << S{"1=a|b"};
    QTest::newRow("mend: long line stays one")
        << QByteArray("KC:01," + QByteArray(300, 'a') + "," + QByteArray(300, 'c') + "\r\nKC:02,b,\r\n") << 0
        << false << "PREV"
        << "9999" << S{"1=" + QString(300, 'a') + "|" + QString(300, 'c'), "2=b|"};
    // The second byte of this code is 5C, the backslash in ASCII. It must be read as half of a
    // character and not by itself.
    QTest::newRow("CP932 comment") << QByteArray("KC:01,\x83\x5C,\x96\xB3\x82\xB5\r\n") << 0 << false
                                   << "PREV"
                                   << "9999" << S{QString::fromUtf8("1=ソ|無し")};
    // The text after the CR is a new line starting with b, which is no table letter, so reading
    // stops there and row 1 keeps its code without a comment.
    QTest::newRow("lone CR ends a line") << QByteArray("KC:01,a\rb,c\r\n") << 0 << false << "PREV"
                                         << "9999" << S{"1=a|"};
    // Each line is ended by its own kind of line end, so a reader that settled on one kind for the
    // whole file would fail here.
    QTest::newRow("mixed line ends") << QByteArray("MK:0075\rID:0C00\nKC:01,a,x\rKC:02,b,y\r\nKC:03,c,z\n")
                                     << 2 << true << "0075"
                                     << "0012" << S{"1=a|x", "2=b|y", "3=c|z"};
}

// A fresh before() for each row keeps one file's result from leaking into the next.
void TestKeyFile::reading()
{
    QFETCH(QByteArray, file);
    QFETCH(int, mode);
    QFETCH(bool, ticked);
    QFETCH(QString, mkCode);
    QFETCH(QString, idCode);
    QFETCH(QStringList, rows);

    KeyTable t = before();
    const keyfile::ReadResult r = keyfile::read(file, t);
    QVERIFY(!r.integerError);
    QCOMPARE(t.headerMode, mode);
    QCOMPARE(t.idTicked, ticked);
    QCOMPARE(t.mkCode, mkCode);
    QCOMPARE(t.idCode, idCode);
    QCOMPARE(filledRows(t), rows);
}

void TestKeyFile::integerErrorStopsWithoutClearing()
{
    // "1," is no integer: reading stops there. Rows 10 and 5 both stay, since the clearing of
    // the rows after the last key (5) does not happen; the MK line before stays applied and
    // the line after the error is not read.
    KeyTable t = before();
    // The number is cut out as two characters without regard to the comma, so "KC:1,wrong" gives
    // "1,". The message quotes exactly those characters.
    const keyfile::ReadResult r =
        keyfile::read("MK:1234\r\nKC:10,ten,x\r\nKC:05,five,y\r\nKC:1,wrong\r\nKC:02,b,\r\n", t);
    QVERIFY(r.integerError);
    QCOMPARE(*r.integerError, QString::fromUtf8("'1,' は整数ではありません"));
    QCOMPARE(t.headerMode, 2);
    QVERIFY(t.idTicked);
    QCOMPARE(t.mkCode, QString("1234"));
    QCOMPARE(filledRows(t), (QStringList{"5=five|y", "10=ten|x"}));

    KeyTable u = before();
    const keyfile::ReadResult r2 = keyfile::read("KC:ab,x,y\r\n", u);
    QVERIFY(r2.integerError);
    QCOMPARE(*r2.integerError, QString::fromUtf8("'ab' は整数ではありません"));
    QCOMPARE(filledRows(u), QStringList()); // the cells were cleared before reading began

    // A KC line that ends right after "KC:" has no number characters at all.
    KeyTable v = before();
    const keyfile::ReadResult r3 = keyfile::read("KC:01,a,\r\nKC:\r\n", v);
    QVERIFY(r3.integerError);
    QCOMPARE(*r3.integerError, QString::fromUtf8("'' は整数ではありません"));
    QCOMPARE(filledRows(v), QStringList{"1=a|"});
}

// The writer neither quotes nor escapes a comma in a code, so such a code does not survive the way
// back: "a,b" with comment "c" is written a,b,c and split after the a.
void TestKeyFile::commaInCodeIsCutOnRead()
{
    KeyTable t;
    t.code[4] = "a,b";
    t.comment[4] = "c";
    const QByteArray bytes = keyfile::write(t);
    QVERIFY(bytes.contains("\r\nKC:04,a,b,c\r\n"));
    KeyTable back;
    QVERIFY(!keyfile::read(bytes, back).integerError);
    QCOMPARE(back.code[4], QString("a"));
    QCOMPARE(back.comment[4], QString("b,c"));
}

void TestKeyFile::windowsFileReadsAndWritesIdentically()
{
    const QByteArray file = dataFile("windows_mode2.csv");
    // Stops here if the file could not be opened, since dataFile() then gives an empty array. 70
    // empty key lines of nine bytes already make 630.
    QVERIFY(file.size() > 600);
    KeyTable t = before();
    QVERIFY(!keyfile::read(file, t).integerError);
    QCOMPARE(t.headerMode, 2);
    QVERIFY(t.idTicked);
    QCOMPARE(t.mkCode, QString("0075"));
    QCOMPARE(t.idCode, QString("0012"));
    // The rows cover characters that are easily damaged in conversion: ソ and 表 have 5C as second
    // byte, ～ and ① are mapped differently by other Shift-JIS tables, and the half-width kana are
    // single bytes.
    QCOMPARE(filledRows(t),
             (QStringList{QString::fromUtf8("1=0x1B|ESC キー"), QString::fromUtf8("2=F1|ソフト ～ ①"),
                          QString::fromUtf8("3=ABC|ﾌｧｲﾙ 無し"), QString::fromUtf8("4=\\表示|"),
                          QString::fromUtf8("70=Quit|最後")}));
    // Saved again unchanged, it is the same file byte for byte (the ID box reads 0012 and
    // writes the same two bytes).
    QCOMPARE(keyfile::write(t), file);
}

// Row 0 exists in the arrays but is not part of the table. A KC:00 line neither fills nor clears
// it, though it empties the rows from 1 on, and the writer leaves it out.
void TestKeyFile::rowZeroNeverUsed()
{
    KeyTable t = before();
    t.code[0] = "zero";
    t.comment[0] = "zero";
    QVERIFY(!keyfile::read("KC:00,a,b\r\nKC:01,c,d\r\n", t).integerError);
    QCOMPARE(t.code[0], QString("zero"));
    QCOMPARE(t.comment[0], QString("zero"));
    QVERIFY(!keyfile::write(t).contains("zero"));
}

void TestKeyFile::lineEndsInValuesBecomeBlanks()
{
    // A pasted line end inside a value must not end the table in the file: every row after it
    // would be lost on the next read.
    KeyTable t;
    // The tick is not set, so the code box is written as a CUSTOM line.
    t.headerMode = 2;
    t.mkCode = "12\n";
    t.code[1] = "a\nb";
    t.comment[1] = "line one\r\nline two";
    t.code[2] = "c\rd";
    t.comment[2] = "\n\n";
    t.code[70] = "last";
    const QByteArray bytes = keyfile::write(t);
    // CR LF inside a value turns into one blank, while two LFs turn into two. That is why "line
    // one" and "line two" stand one blank apart and the comment of row 2 is two blanks.
    QVERIFY(bytes.startsWith("CUSTOM:12 \r\nKC:01,a b,line one line two\r\nKC:02,c d,  \r\n"));
    // One header and 70 key lines, each with one CR and one LF. Any line end left inside a value
    // would raise one of the two counts.
    QCOMPARE(bytes.count('\n'), 71);
    QCOMPARE(bytes.count('\r'), 71);
    KeyTable back = before();
    QVERIFY(!keyfile::read(bytes, back).integerError);
    QCOMPARE(back.code[70], QString("last"));
    QCOMPARE(filledRows(back), (QStringList{"1=a b|line one line two", "2=c d|  ", "70=last|"}));
    QCOMPARE(back.mkCode, QString("12 "));

    // In a file, a lone CR ends its line as CR LF and LF do: what follows it is a line of its own.
    KeyTable u = before();
    // The line "ment" starts with a lower-case m, which is no table letter, so reading stops there
    // and row 3 is not reached.
    QVERIFY(!keyfile::read("KC:01,x\rKC:02,com\rment\r\r\nKC:03,z,\r\n", u).integerError);
    QCOMPARE(filledRows(u), (QStringList{"1=x|", "2=com|"}));

    // Each CR LF pair is one line end and gives one blank. In the next check the order is turned
    // round, so LF and CR are two line ends and give two.
    QCOMPARE(keyfile::oneLine("\r\n\r\n"), QString("  "));
    QCOMPARE(keyfile::oneLine("\n\r"), QString("  "));
}

void TestKeyFile::anyBytesInCellsSurviveReadAndWrite()
{
    // Every byte but the line ends and the comma (which splits the fields) in both columns,
    // with CP932 pairs, unassigned pairs, the Windows single bytes and pairs CP932 spells
    // twice; the header boxes too. Saved unchanged, the file is the same byte for byte.
    QByteArray anyByte;
    // Counting starts at 1, so the zero byte is not among the samples.
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n' && b != ',')
            anyByte += char(b);
    }
    // Some samples end in a lead byte without its second half, such as 81. In the file a comma or
    // CR follows it, and neither can be a second byte in CP932, so the field must still end there.
    const QByteArray samples[] = {anyByte, "\x85\x40\x80\xA0\xFD\xFE\xFF", "\xED\x40\x87\x90\xEE\xEF",
                                  "\x96\xB3\x82\xB5\x83\x5C", "\x81", "\xFC\xFC\xF0\x40 \x82"};
    QByteArray file = "MK:\x85\x40\xA0\xFD\r\nID:0C00\r\n";
    for (int r = 1; r <= keyfile::kKeys; ++r) {
        // The six samples take turns, so row 6 gets the first one again, and each appears in at
        // least eleven rows.
        const QByteArray& cell = samples[size_t(r) % std::size(samples)];
        file += "KC:" + QByteArray::number(r).rightJustified(2, '0') + ',' + cell + ',' + anyByte + cell + "\r\n";
    }
    KeyTable t = before();
    QVERIFY(!keyfile::read(file, t).integerError);
    QCOMPARE(t.headerMode, 2);
    // The code is four bytes, of which 85 40 is an unassigned pair. Four characters must come
    // back, or the limit of four would drop part of the box and the saved file would differ.
    QCOMPARE(t.mkCode.size(), 4);
    QCOMPARE(keyfile::write(t), file);
}

// noTable and integerError are independent of each other, and the rows show them apart and
// together.
void TestKeyFile::bytesWithoutATableLineAreNoTable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("noTable");
    QTest::addColumn<bool>("integerError");
    // An empty file is an empty table, as the program itself would read it.
    QTest::newRow("empty") << QByteArray() << false << false;
    QTest::newRow("byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << false << false;
    QTest::newRow("passwd") << QByteArray("root:x:0:0:root:/root:/bin/bash\n") << true << false;
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << true << false;
    QTest::newRow("blank lines") << QByteArray("\r\n\r\n") << true << false;
    // The first letter alone decides how a line is read, but a table line begins as written.
    QTest::newRow("C of another word") << QByteArray("Content-Type: text/plain\r\n") << true << false;
    // Both flags are set: K makes it a key line whose number would be "bo", the fourth and fifth
    // character, and that is no integer; yet the line does not begin with KC: and so does not make
    // the bytes a table.
    QTest::newRow("K of another word") << QByteArray("Keyboard notes\r\n") << true << true;
    // The literal is split after some zero bytes, because a digit straight after \0 would be read
    // as part of the octal escape.
    QTest::newRow("UTF-16LE") << QByteArray("\xFF\xFEK\0C\0:\0" "0\0" "1\0,\0a\0", 16) << true << false;
    QTest::newRow("KC line") << QByteArray("KC:01,a,b\r\n") << false << false;
    // The number does not matter for this question: a line starting with KC: makes the bytes a
    // table even when reading ends at it.
    QTest::newRow("KC line numbered 00") << QByteArray("KC:00,a,b\r\n") << false << false;
    QTest::newRow("KC line whose number is none") << QByteArray("KC:1,x\r\n") << false << true;
    QTest::newRow("header lines only") << QByteArray("MK:0075\r\nID:0C00\r\n") << false << false;
    QTest::newRow("CUSTOM line") << QByteArray("CUSTOM:12AB\r\n") << false << false;
    QTest::newRow("ID line after a BOM") << QByteArray("\xEF\xBB\xBFID:0C00\r\n") << false << false;
    // A table line counts only if reading gets to it. Here it stops at "readme".
    QTest::newRow("table line after the end") << QByteArray("readme\r\nKC:01,a,b\r\n") << true << false;
}

void TestKeyFile::bytesWithoutATableLineAreNoTable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, noTable);
    QFETCH(bool, integerError);
    KeyTable t = before();
    const keyfile::ReadResult r = keyfile::read(bytes, t);
    QCOMPARE(r.noTable, noTable);
    QCOMPARE(bool(r.integerError), integerError);
}

void TestKeyFile::utf8WithByteOrderMarkReadsAndWritesBackSo()
{
    // As an editor saves it as "UTF-8 with BOM": the first line is still a table line, and the
    // kana and kanji come back as written.
    const QByteArray file = "\xEF\xBB\xBFMK:0075\r\nID:0C00\r\nKC:01,0x1B,ESC キー\r\nKC:02,F1,ソフト ～ ①\r\n";
    KeyTable t = before();
    const keyfile::ReadResult r = keyfile::read(file, t);
    QVERIFY(!r.noTable);
    QCOMPARE(r.form.encoding, keyfile::Encoding::Utf8WithBom);
    QCOMPARE(t.headerMode, 2);
    QCOMPARE(t.mkCode, QString("0075"));
    QCOMPARE(t.idCode, QString("0012"));
    QCOMPARE(filledRows(t), (QStringList{QString::fromUtf8("1=0x1B|ESC キー"), QString::fromUtf8("2=F1|ソフト ～ ①")}));

    // r.form carries the encoding and line end found by read(). It has to be handed on to write(),
    // which otherwise writes CP932 without a mark, as the last checks show.
    const QByteArray back = keyfile::write(t, r.form);
    QVERIFY(back.startsWith("\xEF\xBB\xBFMK:0075\r\nID:0C00\r\nKC:01,0x1B,ESC キー\r\n"));
    // The mark belongs to the form and not to the text. Had it stayed in the first line as well,
    // it would be written twice.
    QCOMPARE(back.count("\xEF\xBB\xBF"), 1);
    KeyTable again = before();
    QCOMPARE(keyfile::read(back, again).form.encoding, keyfile::Encoding::Utf8WithBom);
    QCOMPARE(filledRows(again), filledRows(t));

    // Without the mark the same table is CP932, as always.
    QCOMPARE(keyfile::read(keyfile::write(t), again).form.encoding, keyfile::Encoding::Cp932);
    QVERIFY(keyfile::write(t).startsWith("MK:0075\r\n"));
}

namespace {

// A whole table as the program writes it, with kana, kanji and symbols in codes and comments,
// in the given encoding and line end, as an editor saves it.
QByteArray editorTable(keyfile::Encoding encoding, const char* lineEnd)
{
    // Header and key lines are built with LF throughout, and the wanted line end is put in just
    // before encoding.
    QString text = QStringLiteral("MK:0075\nID:0C00\n");
    for (int r = 1; r <= keyfile::kKeys; ++r)
        text += QStringLiteral("KC:%1,%2,%3\n")
                    .arg(r, 2, 10, QLatin1Char('0'))
                    .arg(r % 3 == 0 ? QStringLiteral("ｱｲ") : QStringLiteral("K%1").arg(r),
                         r % 2 == 0 ? QStringLiteral("検索 ソ ～ ①") : QString());
    text.replace(QLatin1Char('\n'), QLatin1String(lineEnd));
    // There is no default case, so a compiler that checks switches over enums can point here when
    // an encoding is added. Plain CP932 leaves the switch and uses the return at the end.
    switch (encoding) {
    case keyfile::Encoding::Utf8WithBom:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case keyfile::Encoding::Cp932WithBom:
        return "\xEF\xBB\xBF" + platform::toCp932(text);
    case keyfile::Encoding::Cp932:
        break;
    }
    return platform::toCp932(text);
}

}  // namespace

// The two enums travel as int columns, which Qt Test can store and print without a metatype
// declared for them.
void TestKeyFile::editorFilesReadAndWriteBackUnchanged_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<int>("lineEnd");
    using E = keyfile::Encoding;
    using L = keyfile::LineEnd;
    const struct {
        const char* name;
        E encoding;
        const char* end;
        L lineEnd;
    } rows[] = {
        {"CP932, CR LF (the program, Notepad's ANSI)", E::Cp932, "\r\n", L::CrLf},
        {"CP932, LF (vim, Kate set to Shift-JIS)", E::Cp932, "\n", L::Lf},
        {"CP932, lone CR (old Mac tools)", E::Cp932, "\r", L::Cr},
        {"UTF-8 with mark, CR LF (Notepad's UTF-8 with BOM)", E::Utf8WithBom, "\r\n", L::CrLf},
        {"UTF-8 with mark, LF (LibreOffice, gedit)", E::Utf8WithBom, "\n", L::Lf},
        {"UTF-8 with mark, lone CR", E::Utf8WithBom, "\r", L::Cr},
        {"CP932 behind a UTF-8 mark, CR LF", E::Cp932WithBom, "\r\n", L::CrLf},
        {"CP932 behind a UTF-8 mark, lone CR", E::Cp932WithBom, "\r", L::Cr},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << editorTable(row.encoding, row.end) << int(row.encoding)
                                << int(row.lineEnd);
}

// For each file the form must be recognised, the table read to its end, and the bytes reproduced
// when that same form is given to write().
void TestKeyFile::editorFilesReadAndWriteBackUnchanged()
{
    QFETCH(QByteArray, file);
    QFETCH(int, encoding);
    QFETCH(int, lineEnd);
    KeyTable t = before();
    const keyfile::ReadResult r = keyfile::read(file, t);
    QVERIFY(!r.integerError);
    QVERIFY(!r.unsendable);
    QCOMPARE(int(r.form.encoding), encoding);
    QCOMPARE(int(r.form.lineEnd), lineEnd);
    QCOMPARE(r.keyLines, keyfile::kKeys);
    // 0 means that reading was not cut short; line numbers start at 1.
    QCOMPARE(r.stoppedAt, 0);
    QCOMPARE(t.headerMode, 2);
    QCOMPARE(t.idCode, QString("0012"));
    QCOMPARE(t.code[1], QString("K1"));
    // In editorTable() each third row has the half-width kana as its code and each even row has
    // the comment. Row 30 thus shows a kana code, and row 70 a plain code with a comment.
    QCOMPARE(t.code[30], QString::fromUtf8("ｱｲ"));
    // The kana must go out as the single bytes B1 and B2, whichever encoding the file had.
    QCOMPARE(platform::toCp932(t.code[30]), QByteArray("\xB1\xB2"));
    QCOMPARE(t.comment[70], QString::fromUtf8("検索 ソ ～ ①"));
    QCOMPARE(t.code[70], QString("K70"));
    // Saved unchanged, the file is the same byte for byte: encoding, mark and line ends.
    QCOMPARE(keyfile::write(t, r.form), file);
}

void TestKeyFile::cp932BehindAMarkNeverReadsBackAsUtf8()
{
    // The mark is followed by CP932 that is no UTF-8 only because of the comment's last byte;
    // with that comment changed, the bytes ﾏｼ (CF BC) alone would be valid UTF-8 (U+03FC).
    KeyTable t = before();
    // 82 cannot start a character in UTF-8, so these bytes are taken as CP932 in spite of the
    // mark.
    const keyfile::ReadResult r = keyfile::read("\xEF\xBB\xBFKC:01,\xCF\xBC,\x82\xA0\r\n", t);
    QCOMPARE(r.form.encoding, keyfile::Encoding::Cp932WithBom);
    QCOMPARE(t.code[1], QString::fromUtf8("ﾏｼ"));
    QByteArray withComment = keyfile::write(t, r.form);
    QVERIFY(withComment.startsWith("\xEF\xBB\xBFKC:01,\xCF\xBC,\x82\xA0\r\n"));
    t.comment[1].clear();
    // With the comment gone, the rest would be valid UTF-8, and behind a mark the next read would
    // take it as such. The writer therefore leaves the mark out, although the form passed in asks
    // for it, and the file is read as plain CP932.
    const QByteArray written = keyfile::write(t, r.form);
    QVERIFY(written.startsWith("KC:01,\xCF\xBC,\r\n"));
    KeyTable back = before();
    QCOMPARE(keyfile::read(written, back).form.encoding, keyfile::Encoding::Cp932);
    QCOMPARE(back.code[1], QString::fromUtf8("ﾏｼ"));
}

// The line is counted from 1 in the file, and key 0 stands for the code box of the header. A line
// of 0 means that nothing is to be reported.
void TestKeyFile::codesCp932CannotSendAreNamed_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("characters");
    // The mark is an array of its own because a hex escape takes in as many hex digits as follow:
    // written in one literal, \xBF before CUSTOM would swallow the C.
    const QByteArray bom = "\xEF\xBB\xBF";
    QTest::newRow("umlaut in a code") << bom + "MK:0075\r\nKC:01,a,\r\nKC:02,ä,\r\n" << 3 << 2 << "ä";
    // x is left out because CP932 has it, and the second é is not repeated: the characters come in
    // the order of their first appearance.
    QTest::newRow("two of them, each once") << bom + "KC:05,éxé€,\n" << 1 << 5 << "é€";
    QTest::newRow("first key in key order") << bom + "KC:09,😀,\nKC:03,x한,\n" << 2 << 3 << "한";
    // Both the header and row 1 hold such a character; the header is the one reported, as key 0.
    QTest::newRow("header code") << bom + "MK:0é75\r\nKC:01,ä,\r\n" << 1 << 0 << "é";
    QTest::newRow("custom code") << bom + "CUSTOM:ÄB12\r\n" << 1 << 0 << "Ä";
    // Only codes are checked. A comment may hold characters outside CP932 without the file being
    // reported.
    QTest::newRow("comment keeps what CP932 lacks") << bom + "KC:01,a,ä é 😀\r\n" << 0 << 0 << "";
    QTest::newRow("wave dash goes as its CP932 look-alike") << bom + "KC:01,〜,\r\n" << 0 << 0 << "";
    // KC:05 is last, so row 10 is cleared and its umlaut no longer counts. The check looks at the
    // finished table and not at the lines as they pass.
    QTest::newRow("code of a row cleared later") << bom + "KC:10,ä,\r\nKC:05,b,\r\n" << 0 << 0 << "";
    QTest::newRow("CP932 behind a mark is CP932") << bom + "KC:30,\xB1\xB2,\r\n" << 0 << 0 << "";
    // The unassigned pair 85 40 comes from a CP932 file and can go back as the same bytes, so it
    // is not reported.
    QTest::newRow("CP932 file") << QByteArray("KC:30,\xB1\xB2\x85\x40,\r\n") << 0 << 0 << "";
}

void TestKeyFile::codesCp932CannotSendAreNamed()
{
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(int, key);
    QFETCH(QString, characters);
    KeyTable t = before();
    const keyfile::ReadResult r = keyfile::read(file, t);
    QCOMPARE(bool(r.unsendable), line > 0);
    // unusableReason() has to agree with the field: it gives a text exactly when there is
    // something that cannot be sent.
    QCOMPARE(keyfile::unusableReason(r).isEmpty(), line == 0);
    if (!r.unsendable)
        return;
    QCOMPARE(r.unsendable->line, line);
    QCOMPARE(r.unsendable->key, key);
    QCOMPARE(r.unsendable->characters, characters);
    const QString reason = keyfile::describe(*r.unsendable);
    QVERIFY2(reason.startsWith(QStringLiteral("line %1 (").arg(line)), qPrintable(reason));
    QVERIFY2(reason.contains(characters + QStringLiteral(", which CP932 cannot send")), qPrintable(reason));
}

// A file that cannot be reached gives the system's own message and is not "refused"; refused is
// for something that is there but is of the wrong kind or too large. The expected text comes from
// strerror() so that it follows the locale.
void TestKeyFile::readFileSaysWhy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("why");  // empty: read
    QTest::newRow("table") << "table" << false << "";
    QTest::newRow("missing") << "missing" << false << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("loop of links") << "loop" << false << QString::fromLocal8Bit(std::strerror(ELOOP));
    QTest::newRow("FIFO") << "fifo" << true << "not a regular file";
    QTest::newRow("folder") << "folder" << true << "not a regular file";
    QTest::newRow("1 MiB and a byte") << "large" << true << "larger than 1 MiB";
}

void TestKeyFile::readFileSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(bool, refused);
    QFETCH(QString, why);
    // The folder and its contents are removed when dir goes out of scope, so it has to live until
    // the checks are done.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.Csv"));
    const QByteArray name = QFile::encodeName(path);
    if (kind == "table" || kind == "large") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte over kFileMax, the smallest size that must be refused.
        f.write(kind == "table" ? QByteArray("KC:01,a,\r\n") : QByteArray(int(keyfile::kFileMax) + 1, 'x'));
    } else if (kind == "loop") {
        // The link names itself as its target, so following it ends in ELOOP.
        QVERIFY(::symlink("t.Csv", name.constData()) == 0);
    } else if (kind == "fifo") {
        // Nobody writes to this FIFO, so a plain blocking open for reading would wait without end,
        // and the test would hang instead of failing.
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    }
    // Both outputs start with a value that must not remain: the flag as the opposite of what is
    // expected, the text as "untouched". The comparisons thus prove that readFile() sets them on
    // success as well, where the text has to be empty.
    bool wasRefused = !refused;
    QString said = QStringLiteral("untouched");
    const std::optional<QByteArray> bytes = keyfile::readFile(path, &wasRefused, &said);
    QCOMPARE(bool(bytes), why.isEmpty());
    QCOMPARE(wasRefused, refused);
    QCOMPARE(said, why);
}

// stoppedAt is the line, counted from 1, at which reading ended early, or 0. keyLineFromStop tells
// whether a key line stands at that line or after it, so whether rows were left out.
void TestKeyFile::whereTheReadingStopped_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("keyLines");
    QTest::addColumn<int>("stoppedAt");
    QTest::addColumn<bool>("keyLineFromStop");
    QTest::newRow("whole table") << QByteArray("MK:0075\r\nKC:01,a,\r\nKC:02,b,\r\n") << 2 << 0 << false;
    QTest::newRow("header only") << QByteArray("MK:0075\r\nID:0C00\r\n") << 0 << 0 << false;
    // An empty line with nothing after it is not reported as a stop, unlike the note at the end
    // further down.
    QTest::newRow("blank line at the end") << QByteArray("KC:01,a,\r\n\r\n") << 1 << 0 << false;
    QTest::newRow("blank line before key lines")
        << QByteArray("KC:01,a,\r\n\r\nKC:02,b,\r\n") << 1 << 2 << true;
    QTest::newRow("note before key lines") << QByteArray("MK:0075\nnote\nKC:01,a,\n") << 0 << 2 << true;
    QTest::newRow("note at the end") << QByteArray("KC:01,a,\r\nend of table\r\n") << 1 << 2 << false;
    // The lines are ended by lone CRs and must be counted as such. KC:00 is where reading stops,
    // so it is not among the key lines read.
    QTest::newRow("KC:00 in the middle") << QByteArray("KC:01,a,\rKC:00,x,\rKC:02,b,\r") << 1 << 2 << true;
    // No line follows, but the one that stopped the reading is a key line itself, and that is
    // enough for the flag.
    QTest::newRow("KC:71 last") << QByteArray("KC:01,a,\r\nKC:71,x,\r\n") << 1 << 2 << true;
}

void TestKeyFile::whereTheReadingStopped()
{
    QFETCH(QByteArray, file);
    QFETCH(int, keyLines);
    QFETCH(int, stoppedAt);
    QFETCH(bool, keyLineFromStop);
    KeyTable t = before();
    const keyfile::ReadResult r = keyfile::read(file, t);
    QCOMPARE(r.keyLines, keyLines);
    QCOMPARE(r.stoppedAt, stoppedAt);
    QCOMPARE(r.keyLineFromStop, keyLineFromStop);
    // The description is checked only where key lines were left out, and it has to start with the
    // same line number as stoppedAt.
    if (keyLineFromStop)
        QVERIFY(keyfile::describeStop(r).startsWith(QStringLiteral("line %1 (").arg(stoppedAt)));
}

// Runs the tests without a GUI application, so no display is needed. The moc file has to be
// included after the class, because a class with Q_OBJECT in a .cpp file gets its meta-object code
// that way.
QTEST_GUILESS_MAIN(TestKeyFile)
#include "tst_keyfile.moc"
