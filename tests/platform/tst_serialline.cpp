// The termios2 the port layer computes from line settings, checked without a device: every
// speed in BOTHER, framing bits, raw mode, and the driver's own flags left alone.

#include "SerialLine.h"

#include <QTest>

using platform::LineSettings;
using platform::Parity;

// Each test starts from the cooked() state, lets platform::fillTermios2 write LineSettings over it
// and examines the flag words that result. The speed and framing tests also turn the structure
// back into settings with lineSettingsOf, so both directions must agree. This declaration lets a
// Parity value travel through a QTest data column.
Q_DECLARE_METATYPE(platform::Parity)

class TstSerialLine : public QObject {
    Q_OBJECT
private:
    // A line as a tty starts out: cooked, echoing, flow control and hang-up on close on.
    static termios2 cooked()
    {
        termios2 t{};
        t.c_iflag = BRKINT | ICRNL | IXON | IXOFF | IMAXBEL | INPCK | IGNPAR;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN | ECHOCTL | ECHOKE;
        // Parity, mark/space and two stop bits all start set, so a bit that fillTermios2 fails to
        // clear shows up: 8N1 must end as CS8 alone.
        t.c_cflag = B9600 | (B9600 << IBSHIFT) | CS7 | PARENB | PARODD | CSTOPB | HUPCL | CRTSCTS | CMSPAR;
        t.c_ispeed = t.c_ospeed = 9600;
        // Both values differ from the 1 and 0 expected after filling, so leaving them untouched
        // fails the raw mode test.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 5;
        return t;
    }

private slots:
    void speeds_data()
    {
        QTest::addColumn<uint>("baud");
        // 96000 has no B constant in Linux, so it can only be set as a plain number through
        // BOTHER.
        for (uint b : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 76800u, 96000u, 115200u})
            QTest::newRow(qPrintable(QString::number(b))) << b;
    }
    void speeds()
    {
        QFETCH(uint, baud);
        termios2 t = cooked();
        LineSettings s;
        s.baudRate = baud;
        platform::fillTermios2(t, s);
        QCOMPARE(t.c_cflag & CBAUD, tcflag_t(BOTHER));
        // cooked() put B9600 in the input speed field, so this also shows that the old code was
        // removed.
        QCOMPARE(t.c_cflag & (CBAUD << IBSHIFT), tcflag_t(0));  // input follows output
        QCOMPARE(t.c_ospeed, speed_t(baud));
        QCOMPARE(t.c_ispeed, speed_t(baud));
        QCOMPARE(platform::lineSettingsOf(t).baudRate, baud);
    }

    void framing_data()
    {
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<Parity>("parity");
        QTest::addColumn<uint>("cflagBits");
        QTest::newRow("8N1") << 8 << 1 << Parity::None << uint(CS8);
        QTest::newRow("7E1") << 7 << 1 << Parity::Even << uint(CS7 | PARENB);
        QTest::newRow("7O2") << 7 << 2 << Parity::Odd << uint(CS7 | PARENB | PARODD | CSTOPB);
        QTest::newRow("8E2") << 8 << 2 << Parity::Even << uint(CS8 | PARENB | CSTOPB);
        QTest::newRow("8O1") << 8 << 1 << Parity::Odd << uint(CS8 | PARENB | PARODD);
    }
    void framing()
    {
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(Parity, parity);
        QFETCH(uint, cflagBits);
        termios2 t = cooked();
        LineSettings s{19200, dataBits, stopBits, parity};
        platform::fillTermios2(t, s);
        // CMSPAR belongs in the mask though no row expects it: left on beside PARENB, it would
        // turn even or odd parity into space or mark.
        const tcflag_t framingMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
        QCOMPARE(uint(t.c_cflag & framingMask), cflagBits);
        const LineSettings back = platform::lineSettingsOf(t);
        QCOMPARE(back.dataBits, dataBits);
        QCOMPARE(back.stopBits, stopBits);
        QCOMPARE(back.parity, parity);
    }

    void rawWithoutFlowControl()
    {
        termios2 t = cooked();
        // Default settings are enough here, as the checks below concern neither speed nor framing.
        platform::fillTermios2(t, LineSettings{});
        QCOMPARE(t.c_cflag & (CRTSCTS | HUPCL), tcflag_t(0));
        // CLOCAL ignores the modem status lines and CREAD enables the receiver; cooked() sets
        // neither, so filling must add them.
        QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP | PARMRK),
                 tcflag_t(0));
        // With BRKINT and PARMRK clear, a break would be read as a zero byte if IGNBRK were not
        // set.
        QVERIFY(t.c_iflag & IGNBRK);
        QCOMPARE(t.c_iflag & (INPCK | IGNPAR), tcflag_t(INPCK | IGNPAR));  // the driver's, unchanged
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN), tcflag_t(0));
        // One byte is enough to complete a read, with no timer running.
        QCOMPARE(int(t.c_cc[VMIN]), 1);
        QCOMPARE(int(t.c_cc[VTIME]), 0);
    }
};

QTEST_GUILESS_MAIN(TstSerialLine)
#include "tst_serialline.moc"
