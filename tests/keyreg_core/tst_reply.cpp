// Reply assembly and rendering: bytes in, the monitor lines out, for every receive delimiter.
// "lines" are the replies the assembler completes at once; "afterTimeout" is what is left for
// the receive time-out to show.

#include "Reply.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Sends byte streams through comlink::ReplyAssembler and checks where it cuts them into replies
// and how renderReply() shows each one. feedAll() hands over single bytes and feedInPieces() whole
// runs; both return the same Fed, so the two ways can be compared directly. Whenever the assembler
// reports a complete reply, take() must fetch it before more bytes go in, as that also empties it
// for the next. A last take() collects what nothing has ended, which is the part a receive
// time-out would show.
struct Fed
{
    QList<QByteArray> replies; // raw, in the order they completed
    QByteArray rest;
};

// The delimiter goes in as text, and text that is none of the known names gives mode 0. That is
// why the tests can simply pass "none".
Fed feedAll(const QByteArray& recvDlmt, const QByteArray& bytes)
{
    comlink::ReplyAssembler assembler(comlink::recvDlmtMode(recvDlmt.toStdString()));
    Fed fed;
    for (char c : bytes) {
        // True means that this byte ended the reply. Without take() here the next byte would join
        // the finished one.
        if (assembler.feed(uint8_t(c)))
            fed.replies.append(assembler.take());
    }
    fed.rest = assembler.take();
    return fed;
}

// The same through feedSome(), the bytes handed over in pieces of the given sizes in turn.
Fed feedInPieces(const QByteArray& recvDlmt, const QByteArray& bytes, const QList<int>& pieces)
{
    comlink::ReplyAssembler assembler(comlink::recvDlmtMode(recvDlmt.toStdString()));
    Fed fed;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    int left = int(bytes.size());
    // k counts pieces and wraps round the list, so the list must not be empty.
    for (int k = 0; left > 0; ++k) {
        int piece = std::min(left, pieces[k % pieces.size()]);
        // feedSome() may take less than it is offered, since it stops where a reply ends. What is
        // left of the piece is offered again, so one piece can complete several replies.
        while (piece > 0) {
            bool complete = false;
            const int took = assembler.feedSome(p, piece, &complete);
            if (took <= 0 || took > piece)
                return {};  // no progress or an overrun: shows as a mismatch
            if (complete)
                fed.replies.append(assembler.take());
            p += took;
            piece -= took;
            left -= took;
        }
    }
    fed.rest = assembler.take();
    return fed;
}

} // namespace

class TestReply : public QObject
{
    Q_OBJECT
private slots:
    void modes_data();
    void modes();
    void assembly_data();
    void assembly();
    void longBurstSplitsAt4097();
    void piecesAssembleAsBytesDo();
    void takeEmpties();
    void rendering_data();
    void rendering();
};

void TestReply::modes_data()
{
    QTest::addColumn<QByteArray>("recvDlmt");
    QTest::addColumn<int>("mode");
    QTest::newRow("ETX") << QByteArray("ETX") << 1;
    QTest::newRow("CR") << QByteArray("CR") << 2;
    QTest::newRow("LF") << QByteArray("LF") << 3;
    QTest::newRow("CRLF") << QByteArray("CRLF") << 4;
    QTest::newRow("none") << QByteArray("\x96\xB3\x82\xB5") << 0;
    // The names match exactly: another case or a trailing blank falls back to mode 0.
    QTest::newRow("crlf lower case") << QByteArray("crlf") << 0;
    QTest::newRow("CRLF with blank") << QByteArray("CRLF ") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestReply::modes()
{
    QFETCH(QByteArray, recvDlmt);
    QFETCH(int, mode);
    QCOMPARE(comlink::recvDlmtMode(recvDlmt.toStdString()), mode);
}

void TestReply::assembly_data()
{
    QTest::addColumn<QByteArray>("recvDlmt");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("afterTimeout");

    // The same bytes that modes_data() expects to give mode 0.
    const QByteArray none = "\x96\xB3\x82\xB5";
    using L = QByteArrayList;
    QTest::newRow("CRLF OK") << QByteArray("CRLF") << QByteArray("OK\r\n") << L{"OK"} << QByteArray();
    // The pair is dropped and a single space takes the place of the empty reply, so the monitor
    // still gets a line.
    QTest::newRow("CRLF alone is one space")
        << QByteArray("CRLF") << QByteArray("\r\n") << L{" "} << QByteArray();
    // ACK ends a reply without any CR LF and stays in it, unlike the CR LF pair.
    QTest::newRow("ACK at once") << QByteArray("CRLF") << QByteArray("\x06") << L{" 06h"} << QByteArray();
    // In CR mode the CR ends the reply and is kept. The LF after it is already the first byte of
    // the next reply, which nothing ends.
    QTest::newRow("CR keeps CR, LF starts next")
        << QByteArray("CR") << QByteArray("OK\r\nMore") << L{"OK 0Dh"} << QByteArray(" 0Ah More");
    QTest::newRow("ETX") << QByteArray("ETX")
                         << QByteArray("\x02"
                                       "ID\x03")
                         << L{" 02h ID 03h"} << QByteArray();
    QTest::newRow("none waits for time-out") << none << QByteArray("ABC") << L{} << QByteArray("ABC");
    QTest::newRow("none ignores CR LF") << none << QByteArray("OK\r\n") << L{} << QByteArray("OK 0Dh 0Ah");
    QTest::newRow("XY then ACK") << QByteArray("CRLF") << QByteArray("XY\x06") << L{"XY 06h"} << QByteArray();
    QTest::newRow("NAK alone") << QByteArray("CRLF") << QByteArray("\x15") << L{" 15h"} << QByteArray();
    // The literal is split because C and D are hex digits and would otherwise be read as part of
    // the \x06 escape.
    QTest::newRow("ACK ends in mode none") << none
                                           << QByteArray("AB\x06"
                                                         "CD")
                                           << L{"AB 06h"} << QByteArray("CD");
    QTest::newRow("NAK ends in ETX mode") << QByteArray("ETX")
                                          << QByteArray("A\x15"
                                                        "B\x03")
                                          << L{"A 15h", "B 03h"} << QByteArray();
    QTest::newRow("ACK NAK ACK") << QByteArray("CRLF") << QByteArray("\x06\x15\x06")
                                 << L{" 06h", " 15h", " 06h"} << QByteArray();
    // Only the LF ends the reply, and both bytes stay; the pair is dropped in CRLF mode alone.
    QTest::newRow("LF keeps CR and LF")
        << QByteArray("LF") << QByteArray("A\r\n") << L{"A 0Dh 0Ah"} << QByteArray();
    QTest::newRow("CRLF lone LF stays")
        << QByteArray("CRLF") << QByteArray("A\nB") << L{} << QByteArray("A 0Ah B");
    QTest::newRow("CRLF lone CR stays")
        << QByteArray("CRLF") << QByteArray("A\rB\r\n") << L{"A 0Dh B"} << QByteArray();
    // Just the CR right before the LF belongs to the pair; the earlier one is data and is shown.
    QTest::newRow("CRLF CR CR LF") << QByteArray("CRLF") << QByteArray("\r\r\n") << L{" 0Dh"} << QByteArray();
    QTest::newRow("CRLF LF CR LF") << QByteArray("CRLF") << QByteArray("\n\r\n") << L{" 0Ah"} << QByteArray();
    QTest::newRow("CRLF two lines") << QByteArray("CRLF") << QByteArray("KX-LINK8 ready\r\nQuit\r\n")
                                    << L{"KX-LINK8 ready", "Quit"} << QByteArray();
    QTest::newRow("CRLF CP932 bytes")
        << QByteArray("CRLF") << QByteArray("\x96\xB3\x82\xB5\r\n") << L{"\x96\xB3\x82\xB5"} << QByteArray();
    QTest::newRow("ETX in CRLF mode stays") << QByteArray("CRLF")
                                            << QByteArray("\x02"
                                                          "A\x03")
                                            << L{} << QByteArray(" 02h A 03h");
    // The limit counts the CR of a CR LF that straddles it: 4096 bytes and the CR end the reply,
    // and the LF then has no CR before it.
    QTest::newRow("CRLF straddling the limit") << QByteArray("CRLF") << QByteArray(4096, 'a') + "\r\n"
                                               << L{QByteArray(4096, 'a') + " 0Dh"} << QByteArray(" 0Ah");
    // The CR is byte 4096 and the LF byte 4097, so the pair is complete when the limit is reached
    // and is dropped, leaving 4095 bytes.
    QTest::newRow("CRLF just inside the limit") << QByteArray("CRLF") << QByteArray(4095, 'a') + "\r\n"
                                                << L{QByteArray(4095, 'a')} << QByteArray();
}

void TestReply::assembly()
{
    QFETCH(QByteArray, recvDlmt);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, afterTimeout);

    const Fed fed = feedAll(recvDlmt, bytes);
    QByteArrayList shown;
    for (const QByteArray& reply : fed.replies)
        shown.append(comlink::renderReply(reply));
    QCOMPARE(shown, lines);
    // An empty rest renders as an empty line, which is what the rows without leftovers expect.
    QCOMPARE(comlink::renderReply(fed.rest), afterTimeout);
}

void TestReply::piecesAssembleAsBytesDo()
{
    // Streams thick with every byte that can end a reply, CR LF pairs split anywhere and runs
    // that cross the 4097-byte limit, handed over in pieces of every size.
    QRandomGenerator random(7);
    // ACK, NAK, ETX, CR and LF can end a reply, depending on the mode; A, B and STX are there as
    // data.
    const char alphabet[] = {'\x06', '\x15', '\x03', '\x0D', '\x0A', 'A', 'B', '\x02'};
    for (const char* mode : {"CRLF", "ETX", "CR", "LF", "none"}) {
        for (int stream = 0; stream < 60; ++stream) {
            QByteArray bytes;
            // Up to 11999 bytes, so a stream with few control bytes can cross the limit twice.
            const int length = int(random.bounded(1, 12000));
            // Dense, or runs of text between the control bytes: short ones, and ones that often
            // fill a reply.
            const int textOdds = stream % 3 == 0 ? 0 : stream % 3 == 1 ? 100 : 6000;
            // Odds of 0 draw every byte from the alphabet, 100 puts about one such byte in a
            // hundred, and 6000 makes the average run of text longer than the 4097-byte limit.
            while (bytes.size() < length) {
                if (textOdds > 0 && random.bounded(textOdds) != 0)
                    bytes.append(char('a' + random.bounded(26)));
                else
                    bytes.append(alphabet[random.bounded(int(sizeof alphabet))]);
            }
            // A piece of 1 can part a CR from its LF, 4097 is exactly one full reply, and the
            // random sizes shift where the cuts fall.
            const QList<int> pieces = {int(random.bounded(1, 5000)), 1, int(random.bounded(1, 9)), 4097,
                                       int(random.bounded(1, 300))};
            // Feeding byte by byte is the reference; assembly() checks that way against fixed
            // rows.
            const Fed byBytes = feedAll(mode, bytes);
            const Fed byPieces = feedInPieces(mode, bytes, pieces);
            // The seed is fixed, so the mode and the stream number are enough to find a failing
            // case again.
            const QByteArray where = QByteArray(mode) + " stream " + QByteArray::number(stream);
            QVERIFY2(byPieces.replies == byBytes.replies, where.constData());
            QVERIFY2(byPieces.rest == byBytes.rest, where.constData());
        }
    }
}

void TestReply::longBurstSplitsAt4097()
{
    // 5000 bytes in one burst, no delimiter: one reply of 4097 at once, 903 for the time-out.
    QByteArray burst;
    // A repeating alphabet shows a lost or doubled byte at the cut: the rest has to begin with
    // 'P', as 4097 % 26 is 15.
    for (int i = 0; i < 5000; ++i)
        burst.append(char('A' + i % 26));
    for (const char* mode : {"CRLF", "ETX", "CR", "LF", "none"}) {
        const Fed fed = feedAll(mode, burst);
        QCOMPARE(fed.replies.size(), 1);
        QCOMPARE(fed.replies[0], burst.left(4097));
        QCOMPARE(fed.rest, burst.mid(4097));
        QCOMPARE(fed.rest.size(), 903);
    }
    // 10000 bytes: two full replies and the rest.
    const Fed fed = feedAll("CRLF", QByteArray(10000, 'z'));
    QCOMPARE(fed.replies.size(), 2);
    QCOMPARE(fed.replies[0].size(), 4097);
    QCOMPARE(fed.replies[1].size(), 4097);
    // 10000 - 8194 leaves 1806 bytes, so the count towards the limit starts again after each
    // take().
    QCOMPARE(fed.rest.size(), 10000 - 2 * 4097);
}

void TestReply::takeEmpties()
{
    // 4 is the mode that recvDlmtMode() gives for CRLF.
    comlink::ReplyAssembler assembler(4);
    QVERIFY(!assembler.feed('A'));
    QVERIFY(!assembler.feed('B'));
    QCOMPARE(assembler.size(), 2);
    // take() also hands over a reply that is not complete, which is how a time-out gets at it.
    QCOMPARE(assembler.take(), QByteArray("AB"));
    QCOMPARE(assembler.size(), 0);
    // The next reply starts afresh: a CR LF right after take() is an empty reply, not "AB".
    QVERIFY(!assembler.feed('\r'));
    QVERIFY(assembler.feed('\n'));
    // The space stands for an empty reply and already comes from the assembler, not from the
    // rendering.
    QCOMPARE(assembler.take(), QByteArray(" "));
}

void TestReply::rendering_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("OK CR") << QByteArray("OK\r") << QByteArray("OK 0Dh");
    QTest::newRow("STX ID ETX") << QByteArray("\x02"
                                              "ID\x03")
                                << QByteArray(" 02h ID 03h");
    QTest::newRow("ACK") << QByteArray("\x06") << QByteArray(" 06h");
    // The length is given because the zero byte would otherwise end the string and leave an empty
    // array.
    QTest::newRow("NUL") << QByteArray("\x00", 1) << QByteArray(" 00h");
    // 7Fh is shown like the bytes below 20h. The A after it gets a space in front, as printable
    // text does after a control byte.
    QTest::newRow("DEL is control") << QByteArray("\x7F"
                                                  "A")
                                    << QByteArray(" 7Fh A");
    // The three spaces are the separator after the first 1Fh, the blank that was received, and the
    // one that leads the second 1Fh.
    QTest::newRow("1F is control, 20 is not") << QByteArray("\x1F \x1F~") << QByteArray(" 1Fh   1Fh ~");
    // Each control byte brings only its leading space, so two in a row are not spaced twice.
    QTest::newRow("controls side by side") << QByteArray("\x0D\x0A") << QByteArray(" 0Dh 0Ah");
    // Bytes from 80h up pass unchanged, and so does the 5Ch after one, so two-byte characters stay
    // whole.
    QTest::newRow("high bytes copied") << QByteArray("\x80\xFF\x83\x5C") << QByteArray("\x80\xFF\x83\x5C");
    QTest::newRow("high byte after control") << QByteArray("\x1B\x96\xB3") << QByteArray(" 1Bh \x96\xB3");
    QTest::newRow("printable after printable") << QByteArray("a b") << QByteArray("a b");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestReply::rendering()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, line);
    QCOMPARE(comlink::renderReply(reply), line);
}

QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
