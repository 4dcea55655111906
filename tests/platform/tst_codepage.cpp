// CP932 conversion: the characters Windows data holds, unmappable and invalid input, streams
// split at every byte, decoding checked against a reading taken from iconv byte by byte, the
// work a decode hands to iconv, and concurrent use from two threads.

#include "CodePage.h"

#include <QTest>
#include <cstring>
#include <iconv.h>
#include <optional>
#include <random>
#include <string>
#include <thread>

using platform::fromCp932;
using platform::toCp932;

namespace {

// The one character bytes decode to when iconv reads all of them as one character that it
// writes back as the same bytes; else nothing.
std::optional<char32_t> oneCharacter(iconv_t dec, iconv_t enc, const char* bytes, size_t size)
{
    char32_t c[2];
    char* in = const_cast<char*>(bytes);
    size_t inLeft = size;
    char* out = reinterpret_cast<char*>(c);
    size_t outLeft = sizeof c;
    iconv(dec, nullptr, nullptr, nullptr, nullptr);
    if (iconv(dec, &in, &inLeft, &out, &outLeft) == size_t(-1) || inLeft != 0 || outLeft != sizeof(char32_t))
        return std::nullopt;
    char back[8];
    in = reinterpret_cast<char*>(c);
    inLeft = sizeof(char32_t);
    out = back;
    outLeft = sizeof back;
    iconv(enc, nullptr, nullptr, nullptr, nullptr);
    if (iconv(enc, &in, &inLeft, &out, &outLeft) == size_t(-1) || sizeof back - outLeft != size ||
        std::memcmp(back, bytes, size) != 0)
        return std::nullopt;
    return c[0];
}

// What the bytes must read as, taken from iconv one position at a time: one byte, or a byte
// and the next, that make one character coming back as the same bytes is that character; any
// other byte is kept (80h, A0h, FDh-FFh as Windows reads them, others as U+F700 + byte) and the
// byte after it is read anew.
QString readingFromIconv(const QByteArray& bytes)
{
    iconv_t dec = iconv_open("UTF-32LE", "CP932");
    iconv_t enc = iconv_open("CP932", "UTF-32LE");
    std::u32string text;
    for (qsizetype pos = 0; pos < bytes.size();) {
        std::optional<char32_t> c;
        qsizetype length = 1;
        for (; length <= 2 && pos + length <= bytes.size() && !c; ++length)
            c = oneCharacter(dec, enc, bytes.constData() + pos, size_t(length));
        if (c) {
            text += *c;
            pos += length - 1;
            continue;
        }
        const auto b = uchar(bytes[pos++]);
        text += b == 0x80 ? 0x0080 : b == 0xA0 ? 0xF8F0 : b >= 0xFD ? 0xF8F1 + (b - 0xFD) : 0xF700 + b;
    }
    iconv_close(dec);
    iconv_close(enc);
    return QString::fromStdU32String(text);
}

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out)
        c = char(random() & 0xFF);
    return out;
}

// Two-byte sequences cycling through the lead bytes given and every trail byte.
QByteArray pairRuns(std::initializer_list<int> leads, qsizetype size)
{
    QByteArray out;
    while (out.size() < size) {
        for (int lead : leads) {
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                out.append(char(lead));
                out.append(char(trail));
            }
        }
    }
    out.truncate(size);
    return out;
}

}  // namespace

class TstCodePage : public QObject {
    Q_OBJECT
private slots:
    void validUtf8_data();
    void validUtf8();
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ascii") << QString("KC:01,ABC") << QByteArray("KC:01,ABC");
        QTest::newRow("nashi") << QString::fromUtf8("無し") << QByteArray("\x96\xB3\x82\xB5");
        QTest::newRow("halfwidth katakana") << QString::fromUtf8("ﾌｧｲﾙ") << QByteArray("\xCC\xA7\xB2\xD9");
        QTest::newRow("so, trail 5C") << QString::fromUtf8("ソ") << QByteArray("\x83\x5C");
        QTest::newRow("wave dash") << QString::fromUtf8("～") << QByteArray("\x81\x60");
        QTest::newRow("circled one (NEC)") << QString::fromUtf8("①") << QByteArray("\x87\x40");
        QTest::newRow("backslash") << QString("C:\\Dat\\a.Csv") << QByteArray("C:\\Dat\\a.Csv");
        QTest::newRow("tilde") << QString("~") << QByteArray("~");
        QTest::newRow("path with so") << QString::fromUtf8("C:\\ソフト\\表.Csv")
                                      << QByteArray("C:\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C.Csv");
        QTest::newRow("control bytes")
            << QString::fromLatin1("\x02ID\x03\r\n", 6) << QByteArray("\x02ID\x03\r\n");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(toCp932(text), bytes);
        QCOMPARE(fromCp932(bytes), text);
    }

    void unmappable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("e acute") << QString::fromUtf8("aéb") << QByteArray("a?b");
        QTest::newRow("emoji is one character") << QString::fromUtf8("x😀y") << QByteArray("x?y");
        QTest::newRow("lone surrogate") << (QString("p") + QChar(0xD800) + QString("q")) << QByteArray("p?q");
        QTest::newRow("hangul between kanji")
            << QString::fromUtf8("無한し") << QByteArray("\x96\xB3?\x82\xB5");
    }
    void unmappable()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(toCp932(text), bytes);
    }

    // Bytes glibc does not read: the Windows single bytes take their Windows characters, any
    // other such byte its private-use character U+F700 + byte, and the next byte is read anew.
    void keptBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const auto kept = [](char32_t c) { return QString::fromUcs4(&c, 1); };
        QTest::newRow("0x80") << QByteArray("\x80") << kept(0x0080);
        QTest::newRow("0xA0") << QByteArray("\xA0") << kept(0xF8F0);
        QTest::newRow("0xFD-0xFF") << QByteArray("\xFD\xFE\xFF")
                                   << kept(0xF8F1) + kept(0xF8F2) + kept(0xF8F3);
        QTest::newRow("unassigned pair 85 40") << QByteArray("\x85\x40") << kept(0xF785) + "@";
        QTest::newRow("bad trail is read again") << QByteArray("A\x81 B") << "A" + kept(0xF781) + " B";
        QTest::newRow("lead byte at the end") << QByteArray("AB\x82") << "AB" + kept(0xF782);
        QTest::newRow("decoding goes on")
            << QByteArray("\xA0\x96\xB3") << kept(0xF8F0) + QString::fromUtf8("無");
        // CP932 holds these twice; the NEC-selected and NEC row spellings stay as bytes
        QTest::newRow("ED 40 beside FA 5C") << QByteArray("\xED\x40") << kept(0xF7ED) + "@";
        QTest::newRow("87 90 beside 81 E0") << QByteArray("\x87\x90") << kept(0xF787) + kept(0xF790);
        QTest::newRow("usual spellings read as characters")
            << QByteArray("\xFA\x5C\x81\xE0\xFA\x40") << QString::fromUtf8("纊≒ⅰ");
    }
    void keptBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(fromCp932(bytes), text);
        QCOMPARE(toCp932(text), bytes);
    }

    // Every single byte and every pair of bytes, alone and between other text, comes back as it
    // was.
    void everyByteSurvivesARoundTrip()
    {
        int failures = 0;
        QByteArray firstFailure;
        const auto check = [&](const QByteArray& bytes) {
            if (toCp932(fromCp932(bytes)) != bytes && failures++ == 0)
                firstFailure = bytes;
        };
        for (int a = 0; a < 256; ++a) {
            check(QByteArray(1, char(a)));
            for (int b = 0; b < 256; ++b) {
                const char pair[] = {char(a), char(b)};
                check(QByteArray(pair, 2));
                check("K" + QByteArray(pair, 2) + "\x82\xA0");
            }
        }
        QVERIFY2(failures == 0, firstFailure.toHex(' ').constData());
        QByteArray all;
        for (int a = 255; a >= 0; --a)
            all += char(a);
        QCOMPARE(toCp932(fromCp932(all + all)), all + all);
    }

    // What input boxes keep: characters CP932 holds, look-alikes for those it keeps only so,
    // nothing of those it lacks.
    void fitAndUnholdable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fitted");
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("unholdable");
        const QString kept0xA0 = QString(QChar(0xF8F0));
        QTest::newRow("all held") << QString::fromUtf8("無し①～ﾌｧｲﾙ\\") << QString::fromUtf8("無し①～ﾌｧｲﾙ\\")
                                  << QString() << QString();
        QTest::newRow("kept bytes are held")
            << kept0xA0 + QChar(0xF785) << kept0xA0 + QChar(0xF785) << QString() << QString();
        QTest::newRow("lacking, each once") << QString::fromUtf8("caféé 한😀!") << QString::fromUtf8("caf !")
                                            << QString::fromUtf8("é한😀") << QString::fromUtf8("é한😀");
        QTest::newRow("look-alikes") << QString::fromUtf8("a〜b¥") << QString::fromUtf8("a～b\\") << QString()
                                     << QString::fromUtf8("〜¥");
        QTest::newRow("question mark is held") << QString("?") << QString("?") << QString() << QString();
    }
    void fitAndUnholdable()
    {
        QFETCH(QString, text);
        QFETCH(QString, fitted);
        QFETCH(QString, dropped);
        QFETCH(QString, unholdable);
        QString got;
        QCOMPARE(platform::cp932Fit(text, &got), fitted);
        QCOMPARE(got, dropped);
        QCOMPARE(platform::cp932Unholdable(text), unholdable);
        QCOMPARE(platform::cp932Unholdable(fitted), QString());
    }

    // Text that reads differently as a whole than character by character: the whole decides.
    void fitReadsTheWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("fitted");
        QTest::addColumn<int>("fittedCursor");
        const QChar lead81(0xF781);
        const QString space(QChar(0x3000));  // ideographic space, 81 40
        QTest::newRow("kept lead and @ read as 81 40") << QString(lead81) + "@" << 2 << space << 1;
        QTest::newRow("cursor after the pair, before the rest")
            << QString(lead81) + "@xy" << 2 << space + "xy" << 1;
        QTest::newRow("cursor between the lead and its trail")
            << "a" + QString(lead81) + "@" << 2 << "a" + space << 2;
        QTest::newRow("two kept leads make one character")
            << QString(lead81) + QString(lead81) << 1 << QString::fromUtf8("＝") << 1;
        QTest::newRow("a pair that stays bytes stays as typed")
            << QString(QChar(0xF7ED)) + "@" << 2 << QString(QChar(0xF7ED)) + "@" << 2;
        QTest::newRow("a lacking character dropped before the cursor")
            << QString::fromUtf8("éa") + QString(lead81) + "@b" << 4 << "a" + space + "b" << 2;
        QTest::newRow("dropped between a lead and its trail")
            << QString(lead81) + QString::fromUtf8("é@") << 3 << space << 1;
    }
    void fitReadsTheWholeText()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, fitted);
        QFETCH(int, fittedCursor);
        qsizetype at = cursor;
        QCOMPARE(platform::cp932Fit(text, nullptr, &at), fitted);
        QCOMPARE(int(at), fittedCursor);
        QCOMPARE(fromCp932(toCp932(fitted)), fitted);
    }

    // Texts mixing every kind of character: what fit returns reads back as itself, fitting it
    // again changes nothing, and the cursor stays inside it.
    void fitIsStable()
    {
        const QStringList pieces{"A",
                                 ",",
                                 "@",
                                 "\\",
                                 QString::fromUtf8("無"),
                                 QString::fromUtf8("①"),
                                 QString::fromUtf8("～"),
                                 QString::fromUtf8("〜"),
                                 QString::fromUtf8("¥"),
                                 QString::fromUtf8("é"),
                                 QString::fromUtf8("😀"),
                                 QString::fromUtf8("ﾌ"),
                                 QString(QChar(0xF781)),
                                 QString(QChar(0xF7ED)),
                                 QString(QChar(0xF8F0)),
                                 QString(QChar(0xD800))};
        std::mt19937 random(932);
        for (int i = 0; i < 3000; ++i) {
            QString text;
            for (int n = int(random() % 10); n > 0; --n)
                text += pieces[qsizetype(random() % pieces.size())];
            qsizetype cursor = qsizetype(random() % (text.size() + 1));
            QString dropped;
            const QString fitted = platform::cp932Fit(text, &dropped, &cursor);
            const QByteArray what = text.toUtf8().toHex(' ');
            QVERIFY2(fromCp932(toCp932(fitted)) == fitted, what.constData());
            QVERIFY2(cursor >= 0 && cursor <= fitted.size(), what.constData());
            qsizetype again = cursor;
            QString droppedAgain;
            QVERIFY2(platform::cp932Fit(fitted, &droppedAgain, &again) == fitted, what.constData());
            QVERIFY2(again == cursor && droppedAgain.isEmpty(), what.constData());
            for (const char32_t c : dropped.toUcs4())
                QVERIFY2(!fitted.toUcs4().contains(c), what.constData());
        }
    }

    // Every reading is the one iconv gives position by position, in streams that hold every
    // pair of bytes, runs of the rows CP932 spells twice, and random bytes.
    void decodingMatchesIconvByteByByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        for (int lead = 0; lead < 256; lead += 16) {
            QByteArray pairs;
            QByteArray packed;
            for (int a = lead; a < lead + 16; ++a) {
                for (int b = 0; b < 256; ++b) {
                    pairs += "K" + QByteArray(1, char(a)) + char(b);
                    packed += QByteArray(1, char(a)) + char(b);
                }
            }
            QTest::addRow("pairs %02X-%02X, apart", lead, lead + 15) << pairs;
            QTest::addRow("pairs %02X-%02X, packed", lead, lead + 15) << packed;
        }
        QTest::newRow("ED/EE runs") << pairRuns({0xED, 0xEE}, 16 * 1024);
        QTest::newRow("NEC row between IBM rows") << pairRuns({0xFA, 0x87, 0xFB, 0xED, 0xFC}, 16 * 1024);
        QTest::newRow("one lead byte over and over") << QByteArray(4096, '\xED');
        QTest::newRow("random") << randomBytes(64 * 1024, 1);
        QTest::newRow("random, high bytes only") << randomBytes(64 * 1024, 2).replace('\0', '\x81');
    }
    void decodingMatchesIconvByteByByte()
    {
        QFETCH(QByteArray, bytes);
        const QString text = fromCp932(bytes);
        QCOMPARE(text, readingFromIconv(bytes));
        QCOMPARE(toCp932(text), bytes);
        // and the same in pieces of any length
        std::mt19937 random(uint(bytes.size()));
        platform::Cp932Decoder decoder;
        QString pieces;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype n = std::min<qsizetype>(bytes.size() - at, random() % 7);
            pieces += decoder.decode(bytes.mid(at, n));
            at += n;
        }
        pieces += decoder.flush();
        QCOMPARE(pieces, text);
    }

    // A decode hands each byte to iconv about once, however many bytes stay kept: the cost of
    // a table's comment made of the twice-spelt rows grows with its length, not its square.
    void decodingWorkGrowsWithTheInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ED/EE runs") << pairRuns({0xED, 0xEE}, 8 * 1024);
        QTest::newRow("one lead byte over and over") << QByteArray(8 * 1024, '\xED');
        QTest::newRow("IBM rows with a kept pair now and then")
            << pairRuns({0xFA, 0xFB, 0xFC, 0xED}, 8 * 1024);
        QTest::newRow("random") << randomBytes(8 * 1024, 3);
    }
    void decodingWorkGrowsWithTheInput()
    {
        QFETCH(QByteArray, bytes);
        (void)fromCp932(bytes);  // what each byte and pair reads as is learnt once per thread
        const std::uint64_t before = platform::cp932ConverterBytes();
        const QString text = fromCp932(bytes);
        const std::uint64_t handed = platform::cp932ConverterBytes() - before;
        QVERIFY2(handed <= std::uint64_t(bytes.size()), QByteArray::number(qulonglong(handed)).constData());
        QCOMPARE(toCp932(text), bytes);
    }

    void sevenBitBytesDecodeAsTheConverterDoes()
    {
        // Text of bytes below 80h takes a short way past the converter: it must give the same
        // characters, and text with one byte above it must still go through the converter.
        QByteArray all;
        for (int b = 0; b < 0x80; ++b)
            all.append(char(b));
        platform::Cp932Decoder converter;
        const QString expected = converter.decode(all) + converter.flush();
        QCOMPARE(expected.size(), 128);
        QCOMPARE(fromCp932(all), expected);
        QCOMPARE(fromCp932(all + QByteArray("\x83\x5C")), expected + QString::fromUtf8("ソ"));
    }
    void longTextCrossesBuffers()
    {
        QString text;
        QByteArray bytes;
        for (int i = 0; i < 3000; ++i) {
            text += QString::fromUtf8("無しA");
            bytes += "\x96\xB3\x82\xB5"
                     "A";
        }
        QCOMPARE(toCp932(text), bytes);
        QCOMPARE(fromCp932(bytes), text);
    }

    void decoderKeepsLeadByte()
    {
        platform::Cp932Decoder d;
        QCOMPARE(d.decode(QByteArray("\x96")), QString());
        QCOMPARE(d.decode(QByteArray("\xB3\x82")), QString::fromUtf8("無"));
        QCOMPARE(d.decode(QByteArray("\xB5"
                                     "OK")),
                 QString::fromUtf8("しOK"));
        QCOMPARE(d.flush(), QString());
        QCOMPARE(d.decode(QByteArray("X\x83")), QString("X"));
        QCOMPARE(d.flush(), QString(QChar(0xF783)));
        QCOMPARE(d.decode(QByteArray("\x5C")), QString("\\"));  // the flushed lead is gone
    }

    void decoderAtEverySplit()
    {
        const QByteArray bytes("ID:\x96\xB3\x82\xB5\x83\x5C\x80Z\xCC\xA7\x87\x40\xED\x40\x85\x40\x81");
        const QString whole = fromCp932(bytes);
        for (int cut = 0; cut <= bytes.size(); ++cut) {
            platform::Cp932Decoder d;
            QString got = d.decode(bytes.left(cut));
            got += d.decode(bytes.mid(cut));
            got += d.flush();
            QCOMPARE(got, whole);
        }
        QCOMPARE(toCp932(whole), bytes);
    }

    void twoThreads()
    {
        const QString text = QString::fromUtf8("ソフト無し①～ﾌｧｲﾙ\\é");
        const QByteArray bytes = toCp932(text);
        std::atomic<int> mismatches{0};
        auto work = [&] {
            for (int i = 0; i < 2000; ++i) {
                if (toCp932(text) != bytes || fromCp932(bytes) != fromCp932(toCp932(text)))
                    ++mismatches;
            }
        };
        std::thread other(work);
        work();
        other.join();
        QCOMPARE(mismatches.load(), 0);
    }
};

void TstCodePage::validUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ASCII") << QByteArray("KC:01,a,b\r\n") << true;
    QTest::newRow("kana and kanji") << QByteArray("\xEF\xBD\xB1\xE6\xA4\x9C") << true;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
    QTest::newRow("a mark inside") << QByteArray("a\xEF\xBB\xBF"
                                                 "b")
                                   << true;
    QTest::newRow("CP932 kana") << QByteArray("\xB1\xB2") << false;
    QTest::newRow("CP932 kanji") << QByteArray("\x8C\x9F\x8D\xF5") << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("cut at the end") << QByteArray("ab\xE6\xA4") << false;
}

void TstCodePage::validUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(platform::isValidUtf8(bytes), valid);
}

QTEST_GUILESS_MAIN(TstCodePage)
#include "tst_codepage.moc"
