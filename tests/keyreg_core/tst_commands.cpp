// Command lines and header boxes: the strict integer readers, the four normalisers, and the
// command texts the registration sends, down to the bytes.

#include "Commands.h"

#include <QTest>

#include "CodePage.h"

// Runs comlink's parsing and text-building functions over tables of inputs and compares the
// results exactly. A slot ending in _data fills a table, and the slot of the same name without the
// suffix then runs once per row, so a new case is normally just a new row. The rows share no state
// and can stand in any order. headerCommands() chains what the other tests check singly: a box
// text is normalised, read as a decimal and turned into an ID command.
class TestCommands : public QObject
{
    Q_OBJECT
private slots:
    void strToInt_data();
    void strToInt();
    void strToDecimal_data();
    void strToDecimal();
    void normalise_data();
    void normalise();
    void headerCommands_data();
    void headerCommands();
    void commandBytes_data();
    void commandBytes();
};

void TestCommands::strToInt_data()
{
    // Where isInt is false, the 0 in the value column is a filler that strToInt() does not
    // compare.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isInt");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "12" << true << 12;
    QTest::newRow("leading zeros") << "0012" << true << 12;
    QTest::newRow("blanks before") << "  12" << true << 12;
    QTest::newRow("tab before") << "\t12" << true << 12;
    QTest::newRow("plus") << "+12" << true << 12;
    QTest::newRow("minus") << "-12" << true << -12;
    // Blanks are tolerated in front of the number but not behind it, so "  12" gives 12 while "12
    // " gives nothing.
    QTest::newRow("blank after") << "12 " << false << 0;
    QTest::newRow("blank inside") << "1 2" << false << 0;
    QTest::newRow("letters after") << "12ab" << false << 0;
    QTest::newRow("comma after") << "1," << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank only") << " " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("two signs") << "+-1" << false << 0;
    QTest::newRow("blank after sign") << "- 1" << false << 0;
    // The prefixes $, x, X, 0x and 0X mean the same, and the digits may be of either case: $1F is
    // 1 * 16 + 15 = 31.
    QTest::newRow("dollar hex") << "$1F" << true << 31;
    QTest::newRow("x hex") << "x1f" << true << 31;
    QTest::newRow("X hex") << "X1F" << true << 31;
    QTest::newRow("0x hex") << "0x1F" << true << 31;
    QTest::newRow("0X hex") << "0X1f" << true << 31;
    QTest::newRow("blank then hex") << " $A" << true << 10;
    // The sign stands before the prefix, so -$10 is the negative of 16.
    QTest::newRow("minus hex") << "-$10" << true << -16;
    // A prefix needs a digit directly after it; a bare prefix is a failure, not zero.
    QTest::newRow("dollar alone") << "$" << false << 0;
    QTest::newRow("0x alone") << "0x" << false << 0;
    QTest::newRow("blank after dollar") << "$ 1" << false << 0;
    QTest::newRow("hex digit without prefix") << "1F" << false << 0;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    QTest::newRow("past largest") << "2147483648" << false << 0;
    // 2147483648 does not fit an int, so the literal is negated as a long long and then narrowed
    // to the smallest int.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
    QTest::newRow("past smallest") << "-2147483649" << false << 0;
    QTest::newRow("many digits") << "99999999999999999999" << false << 0;
    QTest::newRow("hex largest positive") << "$7FFFFFFF" << true << 2147483647;
    // Hex fills the 32-bit pattern, so $FFFFFFFF is accepted as -1, although a decimal above
    // 2147483647 is refused.
    QTest::newRow("hex all ones is -1") << "$FFFFFFFF" << true << -1;
    QTest::newRow("hex past 32 bits") << "$100000000" << false << 0;
    // The limit is on the value, not on the number of digits: twelve digits pass here, while the
    // nine of $100000000 need a 33rd bit and fail.
    QTest::newRow("hex leading zeros") << "$000000000001" << true << 1;
    // Full-width digits are decimal digits to Unicode, so a reader built on QChar::isDigit() would
    // let them in. Plain ASCII digits are required.
    QTest::newRow("full-width digits") << QString::fromUtf8("１２") << false << 0;
}

void TestCommands::strToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, isInt);
    QFETCH(int, value);
    const std::optional<int32_t> got = comlink::strToInt(text);
    // QCOMPARE leaves the function when it fails, so the dereference below is reached only when a
    // value is there.
    QCOMPARE(got.has_value(), isInt);
    if (isInt)
        QCOMPARE(*got, value);
}

// The same reader rules as for strToInt() on signs, blanks and range, but without the hex
// prefixes: "$10" is refused here instead of giving 16.
void TestCommands::strToDecimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isInt");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "1234" << true << 1234;
    // This is the form normaliseIdMode2() makes of "-1", so zeros between the sign and the digits
    // have to be accepted.
    QTest::newRow("negative") << "-001" << true << -1;
    QTest::newRow("blank before") << " 12" << true << 12;
    QTest::newRow("blank after") << "12 " << false << 0;
    QTest::newRow("dollar") << "$10" << false << 0;
    QTest::newRow("x") << "x10" << false << 0;
    QTest::newRow("0x") << "0x10" << false << 0;
    // normaliseIdMode1() turns "ab" into this text. The refusal here is what leaves mode 1 without
    // a command for such a box.
    QTest::newRow("letters") << "ab00" << false << 0;
    QTest::newRow("range") << "2147483648" << false << 0;
}

void TestCommands::strToDecimal()
{
    QFETCH(QString, text);
    QFETCH(bool, isInt);
    QFETCH(int, value);
    const std::optional<int32_t> got = comlink::strToDecimal(text);
    QCOMPARE(got.has_value(), isInt);
    if (isInt)
        QCOMPARE(*got, value);
}

// The kind column picks the normaliser in normalise(); box is the text as typed and result the
// text put in its place.
void TestCommands::normalise_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("result");

    // MK codes are filled with zeros on the right up to four characters and cut after the fourth:
    // "75" becomes "7500", "12345" becomes "1234".
    QTest::newRow("MK short") << "mk"
                              << "75"
                              << "7500";
    QTest::newRow("MK empty") << "mk"
                              << ""
                              << "0000";
    QTest::newRow("MK long") << "mk"
                             << "12345"
                             << "1234";
    // A text of exactly four characters passes unchanged, with no check of what it holds.
    QTest::newRow("MK four stays") << "mk"
                                   << "zz z"
                                   << "zz z";
    // The length counts characters, not encoded bytes: two characters get two zeros, though they
    // take four bytes in CP932.
    QTest::newRow("MK Japanese") << "mk" << QString::fromUtf8("無し") << QString::fromUtf8("無し00");

    // ID mode 2 reads a short text as a decimal and writes the value with zeros on the left, so
    // "12" becomes "0012", where mode 1 makes "1200" of it.
    QTest::newRow("ID2 short") << "id2"
                               << "12"
                               << "0012";
    // A short text that is no decimal counts as 0, unlike "ab00" below, which has four characters
    // already and is kept as it stands.
    QTest::newRow("ID2 not a number") << "id2"
                                      << "abc"
                                      << "0000";
    QTest::newRow("ID2 long") << "id2"
                              << "12345"
                              << "1234";
    // The sign takes one of the four places, so three are left for the digits.
    QTest::newRow("ID2 minus one") << "id2"
                                   << "-1"
                                   << "-001";
    QTest::newRow("ID2 empty") << "id2"
                               << ""
                               << "0000";
    QTest::newRow("ID2 four stays") << "id2"
                                    << "ab00"
                                    << "ab00";
    QTest::newRow("ID2 hex is no decimal") << "id2"
                                           << "$10"
                                           << "0000";
    QTest::newRow("ID2 blank before") << "id2"
                                      << " 7"
                                      << "0007";
    // Long texts are cut as text, not by value: the first four characters of "-12345" are "-123".
    QTest::newRow("ID2 large negative") << "id2"
                                        << "-12345"
                                        << "-123";

    // A custom code is trimmed first and must then have exactly four characters. Anything shorter
    // or longer is replaced by 8341, neither padded nor cut.
    QTest::newRow("custom blanks trimmed") << "custom"
                                           << " 12AB "
                                           << "12AB";
    QTest::newRow("custom short") << "custom"
                                  << "12"
                                  << "8341";
    QTest::newRow("custom empty") << "custom"
                                  << ""
                                  << "8341";
    // Trimming takes off control characters too, here \x01, which QString::trimmed() would leave
    // in place.
    QTest::newRow("custom control chars trimmed") << "custom"
                                                  << "\t\r12AB\n\x01"
                                                  << "12AB";
    // Only the ends are trimmed; the inner blank stays and counts towards the four characters of
    // "1 AB".
    QTest::newRow("custom inner blank kept") << "custom"
                                             << " 1 AB"
                                             << "1 AB";
    QTest::newRow("custom long") << "custom"
                                 << "12ABC"
                                 << "8341";
    // QString::trimmed() would strip the full-width space, leave three characters and so lead to
    // 8341. Here it is kept as one of the four.
    QTest::newRow("custom full-width space kept")
        << "custom" << QString::fromUtf8("　12A") << QString::fromUtf8("　12A");

    // ID mode 1 pads on the right like the MK code, which changes the number: "12" goes on as
    // 1200.
    QTest::newRow("ID1 short") << "id1"
                               << "12"
                               << "1200";
    QTest::newRow("ID1 empty") << "id1"
                               << ""
                               << "0000";
    QTest::newRow("ID1 long") << "id1"
                              << "12345"
                              << "1234";
}

void TestCommands::normalise()
{
    QFETCH(QString, kind);
    QFETCH(QString, box);
    QFETCH(QString, result);
    QString got;
    // The last branch takes whatever kind is left, so a new kind needs a branch of its own before
    // it.
    if (kind == "mk")
        got = comlink::normaliseMkCode(box);
    else if (kind == "id2")
        got = comlink::normaliseIdMode2(box);
    else if (kind == "custom")
        got = comlink::normaliseCustomCode(box);
    else
        got = comlink::normaliseIdMode1(box);
    QCOMPARE(got, result);
}

// The header boxes as the registration treats them: normalise, take the decimal value, send.
void TestCommands::headerCommands_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("boxAfter");
    QTest::addColumn<QByteArray>("command"); // empty: not a decimal integer

    // The value goes out as two bytes in hex, the low byte first: 12 is 0x000C, sent as 0C00, and
    // 1234 is 0x04D2, sent as D204.
    QTest::newRow("mode 2, 12") << 2 << "12"
                                << "0012" << QByteArray("ID:0C00");
    QTest::newRow("mode 2, 1234") << 2 << "1234"
                                  << "1234" << QByteArray("ID:D204");
    // Negative values go out in two's complement, so -1 becomes FFFF.
    QTest::newRow("mode 2, -1") << 2 << "-1"
                                << "-001" << QByteArray("ID:FFFF");
    QTest::newRow("mode 2, 12345") << 2 << "12345"
                                   << "1234" << QByteArray("ID:D204");
    QTest::newRow("mode 2, abc") << 2 << "abc"
                                 << "0000" << QByteArray("ID:0000");
    QTest::newRow("mode 2, 9999") << 2 << "9999"
                                  << "9999" << QByteArray("ID:0F27");
    // The right-hand padding makes this 1200, which is 0x04B0 and sent as B004.
    QTest::newRow("mode 1, 12") << 1 << "12"
                                << "1200" << QByteArray("ID:B004");
    QTest::newRow("mode 1, empty") << 1 << ""
                                   << "0000" << QByteArray("ID:0000");
    QTest::newRow("mode 1, ab") << 1 << "ab"
                                << "ab00" << QByteArray();
    // "$100" would be 256 to strToInt(), but the header boxes are read with strToDecimal(), which
    // refuses it.
    QTest::newRow("mode 1, $1") << 1 << "$1"
                                << "$100" << QByteArray();
}

void TestCommands::headerCommands()
{
    QFETCH(int, mode);
    QFETCH(QString, box);
    QFETCH(QString, boxAfter);
    QFETCH(QByteArray, command);
    const QString normalised = mode == 2 ? comlink::normaliseIdMode2(box) : comlink::normaliseIdMode1(box);
    QCOMPARE(normalised, boxAfter);
    const std::optional<int32_t> v = comlink::strToDecimal(normalised);
    // A row without a command ends here: it is enough that the normalised text is not a decimal.
    if (command.isEmpty()) {
        QVERIFY(!v);
        return;
    }
    // Mode 2 sends 0 for a box that is not decimal; mode 1 never gets here with one.
    QCOMPARE(comlink::idCommand(v.value_or(0)), command);
}

void TestCommands::commandBytes_data()
{
    // The got column is computed while the table is filled, so the command functions run in this
    // slot and commandBytes() merely compares.
    QTest::addColumn<QByteArray>("got");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ID 1234") << comlink::idCommand(1234) << QByteArray("ID:D204");
    QTest::newRow("ID -1") << comlink::idCommand(-1) << QByteArray("ID:FFFF");
    QTest::newRow("ID 12") << comlink::idCommand(12) << QByteArray("ID:0C00");
    QTest::newRow("ID 0x1234") << comlink::idCommand(0x1234) << QByteArray("ID:3412");
    // 65536 is 0x10000; its low sixteen bits are zero, and the higher bit is dropped without an
    // error.
    QTest::newRow("ID 65536 keeps two bytes") << comlink::idCommand(65536) << QByteArray("ID:0000");
    QTest::newRow("ID 0xABCD upper case") << comlink::idCommand(0xABCD) << QByteArray("ID:CDAB");
    // The key number has two digits, and an empty cell is sent as the four characters 0xFF, not as
    // one byte of that value.
    QTest::newRow("KC empty cell") << comlink::keyCommand(7, "") << QByteArray("KC:07,0xFF");
    QTest::newRow("KC 70") << comlink::keyCommand(70, "ABC") << QByteArray("KC:70,ABC");
    // Blanks and commas in a cell are neither trimmed nor quoted.
    QTest::newRow("KC cell unchanged") << comlink::keyCommand(1, " a,b ") << QByteArray("KC:01, a,b ");
    // The second byte of the last character is 0x5C, the ASCII backslash. It must go out as it is,
    // without being escaped or dropped.
    QTest::newRow("KC CP932") << comlink::keyCommand(3, QString::fromUtf8("無しソ"))
                              << QByteArray("KC:03,\x96\xB3\x82\xB5\x83\x5C");
    // a cell read from a file goes out as the bytes it was read from, whatever they are
    QTest::newRow("KC bytes as read") << comlink::keyCommand(5, platform::fromCp932("\x85\x40\x80\xA0\xFD\xFF\xED\x40\x81"))
                                      << QByteArray("KC:05,\x85\x40\x80\xA0\xFD\xFF\xED\x40\x81");
    QTest::newRow("MK bytes as read") << comlink::mkCommand(platform::fromCp932("\xFE\x85\x40"))
                                      << QByteArray("MK:\xFE\x85\x40");
    QTest::newRow("MK") << comlink::mkCommand("7500") << QByteArray("MK:7500");
    // Half-width kana take one byte each in CP932, so four characters make four bytes.
    QTest::newRow("MK half-width kana")
        << comlink::mkCommand(QString::fromUtf8("ﾌｧｲﾙ")) << QByteArray("MK:\xCC\xA7\xB2\xD9");
    QTest::newRow("CUSTOM") << comlink::customCommand("12AB") << QByteArray("CUSTOM:12AB");
    // The fallback of the normaliser passes through to the command: "12" is too short, so 8341 is
    // sent.
    QTest::newRow("CUSTOM default") << comlink::customCommand(comlink::normaliseCustomCode("12"))
                                    << QByteArray("CUSTOM:8341");
}

void TestCommands::commandBytes()
{
    QFETCH(QByteArray, got);
    QFETCH(QByteArray, bytes);
    QCOMPARE(got, bytes);
}

// These tests need no widgets, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
