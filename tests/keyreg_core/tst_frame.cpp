// Frames on the wire: both layouts, exact names only, every byte checked.

#include "Frame.h"

#include <QTest>

// Builds frames from a header name, a delimiter name and a payload, and compares them with the
// expected bytes. frames_data() holds the cases and frames() runs once per row, with no state
// between rows. Names are passed as raw bytes, and one that does not match exactly adds nothing to
// the frame.
class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
};

void TestFrame::frames_data()
{
    QTest::addColumn<QByteArray>("sendHead");
    QTest::addColumn<QByteArray>("sendDlmt");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("wire");

    const QByteArray none = "\x96\xB3\x82\xB5"; // 無し
    QTest::newRow("defaults Q") << none << QByteArray("CRLF") << QByteArray("Q")
                                << QByteArray("\x51\x0D\x0A");
    QTest::newRow("STX ETX Quit") << QByteArray("STX") << QByteArray("ETX") << QByteArray("Quit")
                                  << QByteArray("\x02\x51\x75\x69\x74\x03");
    // BCC selects the other layout: the STX header is left out, and the payload is followed by a
    // check byte and CR. The check byte is the sum of the payload bytes: 0x61 + 0x62 + 0x63 =
    // 0x126, of which 0x26 is kept.
    QTest::newRow("STX BCC abc, no header")
        << QByteArray("STX") << QByteArray("BCC") << QByteArray("abc") << QByteArray("\x61\x62\x63\x26\x0D");
    // The length is given because a plain C string would end at the zero byte.
    QTest::newRow("BCC empty") << none << QByteArray("BCC") << QByteArray() << QByteArray("\x00\x0D", 2);
    QTest::newRow("none none empty") << none << none << QByteArray() << QByteArray();
    QTest::newRow("crlf lower case") << none << QByteArray("crlf") << QByteArray("Q") << QByteArray("Q");
    QTest::newRow("CR") << none << QByteArray("CR") << QByteArray("ID:0C00") << QByteArray("ID:0C00\x0D");
    QTest::newRow("LF") << none << QByteArray("LF") << QByteArray("Q") << QByteArray("Q\x0A");
    // An empty payload still gets its header and delimiter.
    QTest::newRow("STX CRLF empty") << QByteArray("STX") << QByteArray("CRLF") << QByteArray()
                                    << QByteArray("\x02\x0D\x0A");
    // The two names are judged separately: the unknown header is dropped while ETX is still added.
    QTest::newRow("stx lower case") << QByteArray("stx") << QByteArray("ETX") << QByteArray("Q")
                                    << QByteArray("Q\x03");
    QTest::newRow("STX with a blank")
        << QByteArray("STX ") << QByteArray("CR") << QByteArray("Q") << QByteArray("Q\x0D");
    QTest::newRow("bcc lower case") << none << QByteArray("bcc") << QByteArray("abc") << QByteArray("abc");
    // 0xFF + 0x02 = 0x101: the check byte keeps only the low eight bits.
    QTest::newRow("BCC wraps") << none << QByteArray("BCC") << QByteArray("\xFF\x02")
                               << QByteArray("\xFF\x02\x01\x0D");
    // The bytes are summed as unsigned values: 0x96 + 0xB3 + 0x82 + 0xB5 = 0x280, which leaves
    // 0x80.
    QTest::newRow("BCC CP932") << none << QByteArray("BCC") << QByteArray("\x96\xB3\x82\xB5")
                               << QByteArray("\x96\xB3\x82\xB5\x80\x0D");
}

void TestFrame::frames()
{
    QFETCH(QByteArray, sendHead);
    QFETCH(QByteArray, sendDlmt);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, wire);
    // Comparing as spaced hex makes control bytes readable when a row fails.
    QCOMPARE(comlink::buildFrame(payload, sendHead.toStdString(), sendDlmt.toStdString()).toHex(' '),
             wire.toHex(' '));
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
