// CP932 conversion: the characters Windows data holds, unmappable and invalid input, streams
// split at every byte, and concurrent use from two threads.

#include "CodePage.h"

#include <QTest>
#include <thread>

using platform::fromCp932;
using platform::toCp932;

class TstCodePage : public QObject {
    Q_OBJECT
private slots:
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
        QTest::newRow("0xFD-0xFF") << QByteArray("\xFD\xFE\xFF") << kept(0xF8F1) + kept(0xF8F2) + kept(0xF8F3);
        QTest::newRow("unassigned pair 85 40") << QByteArray("\x85\x40") << kept(0xF785) + "@";
        QTest::newRow("bad trail is read again") << QByteArray("A\x81 B") << "A" + kept(0xF781) + " B";
        QTest::newRow("lead byte at the end") << QByteArray("AB\x82") << "AB" + kept(0xF782);
        QTest::newRow("decoding goes on") << QByteArray("\xA0\x96\xB3") << kept(0xF8F0) + QString::fromUtf8("無");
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
        QTest::newRow("kept bytes are held") << kept0xA0 + QChar(0xF785) << kept0xA0 + QChar(0xF785) << QString()
                                             << QString();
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

QTEST_GUILESS_MAIN(TstCodePage)
#include "tst_codepage.moc"
