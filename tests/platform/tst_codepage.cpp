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

    void invalidBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QString bad(QChar(0xFFFD));
        QTest::newRow("0x80") << QByteArray("\x80") << bad;
        QTest::newRow("0xFF twice") << QByteArray("\xFF\xFF") << bad + bad;
        QTest::newRow("bad trail is read again") << QByteArray("A\x81 B") << "A" + bad + " B";
        QTest::newRow("lead byte at the end") << QByteArray("AB\x82") << "AB" + bad;
        QTest::newRow("decoding goes on") << QByteArray("\xA0\x96\xB3") << bad + QString::fromUtf8("無");
    }
    void invalidBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(fromCp932(bytes), text);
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
        QCOMPARE(d.flush(), QString(QChar(0xFFFD)));
        QCOMPARE(d.decode(QByteArray("\x5C")), QString("\\"));  // the flushed lead is gone
    }

    void decoderAtEverySplit()
    {
        const QByteArray bytes("ID:\x96\xB3\x82\xB5\x83\x5C\x80Z\xCC\xA7\x87\x40\x81");
        const QString whole = fromCp932(bytes);
        for (int cut = 0; cut <= bytes.size(); ++cut) {
            platform::Cp932Decoder d;
            QString got = d.decode(bytes.left(cut));
            got += d.decode(bytes.mid(cut));
            got += d.flush();
            QCOMPARE(got, whole);
        }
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
