// The simulated module's wire logic without a port: cutting the program's bytes into frames for
// every header and delimiter setting, building its own lines, and the firmware-like command check.

#include "Framing.h"
#include "Bytes.h"

#include <QTest>

using namespace modulesim;

namespace {

// "無し" as the settings file holds it (CP932).
const QByteArray kNashi = QByteArray::fromHex("96B382B5");

} // namespace

// Drives the framing code purely in memory: named settings become a FrameFormat, which both
// FrameSplitter and buildFrame() work from. The splitter is checked against fixed frames, the
// builder against fixed bytes, and then the two against each other. A splitter keeps unfinished
// bytes between feed() calls, so each case starts with a new one. CommandCheck also keeps state,
// namely its place in the key sequence, so a row of commands is judged as one conversation and
// their order matters.
class TstFraming : public QObject
{
    Q_OBJECT

private slots:
    void splitsFrames_data();
    void splitsFrames();
    void piecesMakeOneFrame();
    void burstEndsFrameWithoutDelimiter();
    void endlessInputIsCut();
    void buildsFrames_data();
    void buildsFrames();
    void roundTrip_data();
    void roundTrip();
    void checksCommands_data();
    void checksCommands();
    void rendersControlBytes_data();
    void rendersControlBytes();
};

// Each row gives the setting names, the bytes fed in, the frames expected as raw bytes and as bare
// payloads, and how many bytes must still be waiting afterwards. A raw frame keeps its header and
// delimiter; the payload has lost both.
void TstFraming::splitsFrames_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("dlmt");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<bool>("headerMissing"); // of the last frame
    QTest::addColumn<int>("pending");

    using L = QList<QByteArray>;
    QTest::newRow("default Q") << QByteArray() << QByteArray("CRLF") << QByteArray("Q\r\n") << L{"Q\r\n"}
                               << L{"Q"} << false << 0;
    // Two whole frames come out of one feed, and the 4 bytes of the unfinished "KC:0" stay
    // pending.
    QTest::newRow("two in one read") << QByteArray() << QByteArray("CRLF")
                                     << QByteArray("KC:01,a\r\nKC:02,b\r\nKC:0")
                                     << L{"KC:01,a\r\n", "KC:02,b\r\n"} << L{"KC:01,a", "KC:02,b"} << false
                                     << 4;
    // Only the pair CR LF, in that order and adjacent, ends a frame here; either byte alone is
    // payload.
    QTest::newRow("CRLF keeps lone CR and LF")
        << QByteArray() << QByteArray("CRLF") << QByteArray("A\rB\nC\r\n") << L{"A\rB\nC\r\n"} << L{"A\rB\nC"}
        << false << 0;
    // A bare delimiter is a frame with an empty payload, which is not the same as no frame: L{""}
    // holds one entry, L{} none.
    QTest::newRow("CRLF empty payload")
        << QByteArray() << QByteArray("CRLF") << QByteArray("\r\n") << L{"\r\n"} << L{""} << false << 0;
    QTest::newRow("STX ETX Quit") << QByteArray("STX") << QByteArray("ETX") << QByteArray("\x02Quit\x03")
                                  << L{"\x02Quit\x03"} << L{"Quit"} << false << 0;
    // A missing header does not lose the frame. It is cut at the delimiter as usual, the payload
    // is left whole, and only headerMissing tells.
    QTest::newRow("STX expected, missing")
        << QByteArray("STX") << QByteArray("CRLF") << QByteArray("Quit\r\n") << L{"Quit\r\n"} << L{"Quit"}
        << true << 0;
    // Setting names are case-sensitive: "stx" asks for no header, so the 02h stays in the payload
    // and nothing is reported missing.
    QTest::newRow("stx lower case is no header")
        << QByteArray("stx") << QByteArray("CR") << QByteArray("\x02Q\r") << L{"\x02Q\r"} << L{"\x02Q"}
        << false << 0;
    QTest::newRow("CR leaves LF for the next")
        << QByteArray() << QByteArray("CR") << QByteArray("ab\r\n") << L{"ab\r"} << L{"ab"} << false << 1;
    QTest::newRow("LF") << QByteArray() << QByteArray("LF") << QByteArray("ab\rc\n") << L{"ab\rc\n"}
                        << L{"ab\rc"} << false << 0;
    // With BCC a frame ends in a check byte and 0Dh. The check byte is the low byte of the
    // payload's sum: 61h + 62h + 63h = 126h, so 26h.
    QTest::newRow("BCC abc") << QByteArray() << QByteArray("BCC") << QByteArray::fromHex("616263260D")
                             << L{QByteArray::fromHex("616263260D")} << L{"abc"} << false << 0;
    QTest::newRow("BCC empty") << QByteArray() << QByteArray("BCC") << QByteArray::fromHex("000D")
                               << L{QByteArray::fromHex("000D")} << L{""} << false << 0;
    // BCC frames carry no header, so with STX set as well its absence is not reported.
    QTest::newRow("BCC ignores STX setting")
        << QByteArray("STX") << QByteArray("BCC") << QByteArray::fromHex("616263260D")
        << L{QByteArray::fromHex("616263260D")} << L{"abc"} << false << 0;
    // ZZY sums to 10Dh: the check byte is itself 0Dh, and only the second 0Dh ends the frame.
    QTest::newRow("BCC check byte 0Dh") << QByteArray() << QByteArray("BCC") << QByteArray("ZZY\r\r")
                                        << L{"ZZY\r\r"} << L{"ZZY"} << false << 0;
    // A 0Dh ends the frame only if the byte before it matches the sum so far. After "A" comes 0Dh,
    // but 41h is no check byte for an empty payload; later 41h + 0Dh + 42h = 90h does match.
    QTest::newRow("BCC 0Dh inside payload") << QByteArray() << QByteArray("BCC") << QByteArray("A\rB\x90\r")
                                            << L{"A\rB\x90\r"} << L{"A\rB"} << false << 0;
    QTest::newRow("BCC back to back")
        << QByteArray() << QByteArray("BCC") << QByteArray::fromHex("51510D") + QByteArray::fromHex("000D")
        << L{QByteArray::fromHex("51510D"), QByteArray::fromHex("000D")} << L{"Q", ""} << false << 0;
    // The sum of "abc" is 26h, not 27h, so the 0Dh is taken as data and all 5 bytes wait for more.
    QTest::newRow("BCC wrong sum waits")
        << QByteArray() << QByteArray("BCC") << QByteArray("abc\x27\r") << L{} << L{} << false << 5;
    // Without a delimiter feed() has nothing to cut at; such input is ended by endBurst() instead.
    QTest::newRow("none cannot split")
        << QByteArray() << kNashi << QByteArray("ABC\r\n") << L{} << L{} << false << 5;
    QTest::newRow("crlf lower case is none")
        << QByteArray() << QByteArray("crlf") << QByteArray("Q\r\n") << L{} << L{} << false << 3;
}

void TstFraming::splitsFrames()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, dlmt);
    QFETCH(QByteArray, input);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(bool, headerMissing);
    QFETCH(int, pending);

    // Fed all at once and byte by byte, the result must be the same.
    for (bool byteWise : {false, true}) {
        FrameSplitter s(FrameFormat::fromNames(head.toStdString(), dlmt.toStdString()));
        std::vector<Frame> got;
        if (byteWise) {
            for (char c : input) {
                // char may be signed, so bytes from 80h up are converted before they reach the
                // splitter.
                const uint8_t b = uint8_t(c);
                for (Frame& f : s.feed(&b, 1))
                    got.push_back(std::move(f));
            }
        } else {
            got = s.feed(toBytes(input));
        }
        // A failed QCOMPARE returns from the test, so this count check also keeps the indexing
        // below within both expected lists.
        QCOMPARE(qsizetype(got.size()), frames.size());
        for (size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(toQ(got[i].raw), frames[qsizetype(i)]);
            QCOMPARE(toQ(got[i].payload), payloads[qsizetype(i)]);
        }
        if (!got.empty())
            QCOMPARE(got.back().headerMissing, headerMissing);
        QCOMPARE(int(s.pending()), pending);
    }
}

// The delimiter itself arrives split: the CR ends the first piece and the LF starts the second.
// The splitter must remember the CR, and the "KC" after the LF must be kept as the start of the
// next frame.
void TstFraming::piecesMakeOneFrame()
{
    FrameSplitter s(FrameFormat::fromNames("", "CRLF"));
    QVERIFY(s.feed(toBytes("KC:05,ab\r")).empty());
    const auto f = s.feed(toBytes("\nKC"));
    QCOMPARE(f.size(), size_t(1));
    QCOMPARE(toQ(f[0].payload), QByteArray("KC:05,ab"));
    QCOMPARE(s.pending(), size_t(2));
}

void TstFraming::burstEndsFrameWithoutDelimiter()
{
    FrameSplitter s(FrameFormat::fromNames("STX", kNashi.toStdString()));
    // Ending a burst with nothing pending gives no frame, not an empty one.
    QVERIFY(!s.endBurst().has_value());
    QVERIFY(s.feed(toBytes("\x02KC:01,x")).empty());
    // The end of the burst stands in for the delimiter: everything pending becomes one frame, its
    // STX is stripped from the payload, and the splitter is empty again.
    const auto f = s.endBurst();
    QVERIFY(f.has_value());
    QCOMPARE(toQ(f->raw), QByteArray("\x02KC:01,x"));
    QCOMPARE(toQ(f->payload), QByteArray("KC:01,x"));
    QCOMPARE(s.pending(), size_t(0));
}

void TstFraming::endlessInputIsCut()
{
    FrameSplitter s(FrameFormat::fromNames("", "CRLF"));
    // Input that never holds a delimiter may not grow without bound. At kMaxFrame bytes a frame is
    // cut by force, and the 100 bytes beyond it begin the next one.
    const Bytes noise(FrameSplitter::kMaxFrame + 100, uint8_t('x'));
    const auto f = s.feed(noise);
    QCOMPARE(f.size(), size_t(1));
    QCOMPARE(f[0].raw.size(), FrameSplitter::kMaxFrame);
    QCOMPARE(s.pending(), size_t(100));
}

void TstFraming::buildsFrames_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("dlmt");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("default line") << QByteArray() << QByteArray("CRLF") << QByteArray("Quit")
                                  << QByteArray("Quit\r\n");
    QTest::newRow("STX ETX") << QByteArray("STX") << QByteArray("ETX") << QByteArray("Quit")
                             << QByteArray("\x02Quit\x03");
    // The literal is split because "\x02A" would be read as the single hex escape 2Ah.
    QTest::newRow("STX CR") << QByteArray("STX") << QByteArray("CR") << QByteArray("A")
                            << QByteArray("\x02"
                                          "A\r");
    QTest::newRow("LF") << QByteArray() << QByteArray("LF") << QByteArray("A") << QByteArray("A\n");
    QTest::newRow("BCC no header") << QByteArray("STX") << QByteArray("BCC") << QByteArray("abc")
                                   << QByteArray::fromHex("616263260D");
    QTest::newRow("BCC empty") << QByteArray() << QByteArray("BCC") << QByteArray()
                               << QByteArray::fromHex("000D");
    // FFh + 02h = 101h; only the low byte, 01h, is sent as the check byte.
    QTest::newRow("BCC wraps") << QByteArray() << QByteArray("BCC") << QByteArray("\xFF\x02")
                               << QByteArray::fromHex("FF02010D");
    // With neither header nor delimiter an empty payload puts no bytes on the wire at all.
    QTest::newRow("none none empty") << kNashi << kNashi << QByteArray() << QByteArray();
    QTest::newRow("crlf lower case") << QByteArray() << QByteArray("crlf") << QByteArray("Q")
                                     << QByteArray("Q");
}

void TstFraming::buildsFrames()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, dlmt);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(toQ(buildFrame(FrameFormat::fromNames(head.toStdString(), dlmt.toStdString()),
                            payload.toStdString())),
             frame);
}

// Crosses both header settings with the five delimiters that can end a frame by themselves. The
// setting for none is left out, since its frames could not be told apart in one stream.
void TstFraming::roundTrip_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("dlmt");
    for (const char* head : {"", "STX"}) {
        for (const char* dlmt : {"CRLF", "CR", "LF", "ETX", "BCC"})
            QTest::addRow("%s %s", head, dlmt) << QByteArray(head) << QByteArray(dlmt);
    }
}

void TstFraming::roundTrip()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, dlmt);
    const FrameFormat fmt = FrameFormat::fromNames(head.toStdString(), dlmt.toStdString());
    // What the program sends: command lines, CP932 text, the empty probe.
    const std::vector<std::string> payloads = {"MK:7500", "ID:0C00", "KC:07,0xFF", "KC:01,\x83\x5C\x96\xB3",
                                               "",        "Quit",    "Q",          "CUSTOM:8341"};
    // The frames are joined without gaps, so the splitter must find each boundary from the bytes
    // alone. The payloads hold no CR, LF or ETX, which would end a frame early under some of the
    // settings.
    Bytes wire;
    for (const auto& p : payloads) {
        const Bytes f = buildFrame(fmt, p);
        wire.insert(wire.end(), f.begin(), f.end());
    }
    FrameSplitter s(fmt);
    std::vector<std::string> got;
    for (uint8_t b : wire) {
        for (Frame& f : s.feed(&b, 1))
            got.push_back(f.payload);
    }
    QCOMPARE(got, payloads);
    QCOMPARE(s.pending(), size_t(0));
}

// One CommandCheck sees the whole row in order, so a verdict can depend on the commands before it.
void TstFraming::checksCommands_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("verdicts"); // A accepted, N rejected, one letter per command

    QTest::newRow("mode 2 with ID") << QStringList{"MK:7500", "ID:0C00", "KC:01,abc", "KC:02,0xFF", "Quit"}
                                    << "AAAAA";
    QTest::newRow("custom code") << QStringList{"CUSTOM:12ab", "KC:01,x", "Q"} << "AAA";
    // MK and ID take exactly four digits here, and G is no hex digit. CUSTOM needs a value.
    QTest::newRow("bad header values")
        << QStringList{"MK:75", "MK:75000", "ID:0C0G", "CUSTOM:", "ID:FFFF"} << "NNNNA";
    QTest::newRow("keys must start at 01") << QStringList{"KC:02,a", "KC:01,a", "KC:02,a"} << "NAA";
    // A rejected command does not move the sequence on: after 01 the refused 03 still leaves 02 as
    // the next key.
    QTest::newRow("no gaps") << QStringList{"KC:01,a", "KC:03,a", "KC:02,a"} << "ANA";
    // An accepted header command resets the sequence, so 03 is refused although 02 came before the
    // header.
    QTest::newRow("header restarts at 01")
        << QStringList{"KC:01,a", "KC:02,a", "ID:B004", "KC:03,a", "KC:01,a"} << "AAANA";
    QTest::newRow("01 starts a new run") << QStringList{"KC:01,a", "KC:02,a", "KC:01,a", "KC:02,a"} << "AAAA";
    // Keys are two digits from 01 to 70, followed by a comma and a code that is not empty.
    QTest::newRow("key number form") << QStringList{"KC:1,a", "KC:01a", "KC:00,a", "KC:71,a", "KC:01,"}
                                     << "NNNNN";
    QTest::newRow("empty code rejected, order kept") << QStringList{"KC:01,a", "KC:02,", "KC:02,b"} << "ANA";
    QTest::newRow("Quit restarts") << QStringList{"KC:01,a", "Quit", "KC:02,a", "KC:01,a"} << "AANA";
    QTest::newRow("anything else") << QStringList{"", "quit", "Hello", "QQ", "KX-LINK8"} << "NNNNN";
}

void TstFraming::checksCommands()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, verdicts);
    CommandCheck check;
    QString got;
    for (const QString& c : commands) {
        // check() returns the reason for a rejection; an empty string means accepted.
        const std::string why = check.check(c.toStdString());
        got += why.empty() ? 'A' : 'N';
    }
    QCOMPARE(got, verdicts);
}

// Control bytes are shown as two hex digits and an h, set off by a space before, and by one after
// if more follows. High bytes pass unchanged, so CP932 text stays intact.
void TstFraming::rendersControlBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("OK CR") << QByteArray("OK\r") << QByteArray("OK 0Dh");
    QTest::newRow("STX ID ETX") << QByteArray("\x02ID\x03") << QByteArray(" 02h ID 03h");
    QTest::newRow("ack") << QByteArray("\x06") << QByteArray(" 06h");
    QTest::newRow("DEL and high bytes") << QByteArray("a\x7F\x83\x5C") << QByteArray("a 7Fh \x83\x5C");
}

void TstFraming::rendersControlBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(toQ(renderBytes(bytes.toStdString())), text);
}

// The class with Q_OBJECT lives in this .cpp file, so its moc output has to be included here,
// after the class is defined.
QTEST_GUILESS_MAIN(TstFraming)
#include "tst_framing.moc"
