// The serial port on real pseudo-terminals: exclusive opening, line settings as the kernel
// reports them back, bytes both ways, the queued count, hang-up as a sticky I/O error, and
// status() polled from a second thread while the first reads.

#include "SerialLine.h"
#include "SerialPort.h"
#include "Pty.h"
#include "Tick.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::SerialError;
using platform::SerialPort;

namespace {

// Reads until `count` bytes are in or timeoutMs passes, waiting in poll() between reads.
std::vector<uint8_t> readBytes(SerialPort& port, size_t count, int timeoutMs = 5000)
{
    std::vector<uint8_t> got;
    const uint32_t start = platform::tickCount();
    while (got.size() < count) {
        const uint32_t elapsed = platform::tickCount() - start;
        if (elapsed >= uint32_t(timeoutMs))
            break;
        if (!port.waitForInput(int(uint32_t(timeoutMs) - elapsed), -1))
            continue;
        uint8_t buf[512];
        const long n = port.readQueued(buf, std::min(sizeof buf, count - got.size()));
        if (n < 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

std::vector<uint8_t> allByteValues()
{
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i)
        v[size_t(i)] = uint8_t(i);
    return v;
}

}  // namespace

class TstSerialPort : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::string m_links;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_links = m_dir.filePath("ports").toStdString();
        qputenv("KEYREG_PORT_DIR", QByteArray::fromStdString(m_links));
        QVERIFY(QDir().mkpath(QString::fromStdString(m_links)));
    }

    void opensExclusively()
    {
        modulesim::Pty pty;
        QVERIFY(pty.ok());
        QVERIFY(pty.linkAs(m_links, "COM3"));
        SerialError err;
        auto port = SerialPort::open("COM3", &err);
        QVERIFY2(port, err.what.c_str());
        QCOMPARE(port->devicePath(), pty.slavePath());
        QCOMPARE(::fcntl(port->fd(), F_GETFL) & O_NONBLOCK, 0);
        QVERIFY(::fcntl(port->fd(), F_GETFD) & FD_CLOEXEC);
        int excl = 0;
        QVERIFY(::ioctl(port->fd(), TIOCGEXCL, &excl) == 0);
        QCOMPARE(excl, 1);
        QVERIFY(port->clearDtr());  // a pty has no modem lines: that counts as done
        QVERIFY(port->clearRts());

        // A second opening fails while the first holds the port, whoever runs the test.
        SerialError second;
        QVERIFY(!SerialPort::open("COM3", &second));
        QCOMPARE(second.what, std::string("in use"));
        QVERIFY(!SerialPort::open(pty.slavePath()));
        const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (other >= 0) {  // root gets past TIOCEXCL; flock still stops it
            QVERIFY(::flock(other, LOCK_EX | LOCK_NB) != 0);
            ::close(other);
        }

        port.reset();
        const int after = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(after >= 0);
        QVERIFY(::ioctl(after, TIOCGEXCL, &excl) == 0);
        ::close(after);
        QCOMPARE(excl, 0);  // close cleared TIOCEXCL
        auto again = SerialPort::open("\\\\.\\COM3", &err);
        QVERIFY2(again, err.what.c_str());
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("what");
        QTest::newRow("unknown name") << "COM0"
                                      << "no such device";
        QTest::newRow("missing path") << "/nonexistent/ttyX"
                                      << "no such device";
        QTest::newRow("dangling link") << "COM8"
                                       << "no such device";
        QTest::newRow("regular file") << "COM9"
                                      << "not a tty";
        QTest::newRow("folder") << QString::fromStdString(m_links) << "cannot open";
    }
    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, what);
        const QString links = QString::fromStdString(m_links);
        QFile::remove(links + "/COM8");
        QFile::remove(links + "/COM9");
        QVERIFY(QFile::link(links + "/nothing-here", links + "/COM8"));
        QFile plain(m_dir.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(QFile::link(plain.fileName(), links + "/COM9"));

        SerialError err;
        QVERIFY(!SerialPort::open(name.toStdString(), &err));
        QCOMPARE(QString::fromStdString(err.what), what);
        QVERIFY(err.osError != 0);
    }

    void ttySWithoutUartDoesNotOpen()
    {
        // Needs a /dev/ttyS<n> that sysfs reports with type 0; not every machine has one.
        for (int n = 0; n < 32; ++n) {
            QFile type(QString("/sys/class/tty/ttyS%1/type").arg(n));
            const QString dev = QString("/dev/ttyS%1").arg(n);
            if (!type.open(QIODevice::ReadOnly) || type.readAll().trimmed() != "0" || !QFile::exists(dev))
                continue;
            SerialError err;
            QVERIFY(!SerialPort::open(dev.toStdString(), &err));
            QCOMPARE(err.what, std::string("no UART"));
            return;
        }
        QSKIP("no /dev/ttyS<n> without a UART here");
    }

    void speedsReadBack_data()
    {
        QTest::addColumn<uint>("baud");
        for (uint b : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 76800u, 96000u, 115200u})
            QTest::newRow(qPrintable(QString::number(b))) << b;
    }
    void speedsReadBack()
    {
        QFETCH(uint, baud);
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        platform::LineSettings s;
        s.baudRate = baud;
        s.dataBits = 7;
        s.stopBits = 2;
        s.parity = platform::Parity::Even;
        QVERIFY(port->applyLineSettings(s));

        platform::LineSettings back;
        QVERIFY(port->readLineSettings(back));
        QCOMPARE(back.baudRate, baud);
        QCOMPARE(back.stopBits, 2);
        // A pty keeps 8 bits and no parity whatever it is asked; the read-back says so.
        QCOMPARE(back.dataBits, 8);
        QCOMPARE(back.parity, platform::Parity::None);

        // What the kernel holds, asked on a descriptor of our own.
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        termios2 t{};
        const bool got = platform::readTermios2(fd, t);
        ::close(fd);
        QVERIFY(got);
        QCOMPARE(t.c_ospeed, speed_t(baud));
        QCOMPARE(t.c_cflag & (HUPCL | CRTSCTS), tcflag_t(0));
        QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
        QCOMPARE(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
        QCOMPARE(int(t.c_cc[VMIN]), 1);
    }

    void bytesBothWays()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->applyLineSettings(platform::LineSettings{}));
        const std::vector<uint8_t> all = allByteValues();

        QVERIFY(port->writeAll(all.data(), all.size()));
        QCOMPARE(pty.read(5000, all.size()), all);

        QVERIFY(pty.write(all));
        QCOMPARE(readBytes(*port, all.size()), all);
    }

    void emptyWriteSendsNothing()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->writeAll(nullptr, 0));
        const uint8_t z = 'Z';
        QVERIFY(port->writeAll(&z, 1));
        QCOMPARE(pty.read(5000, 1), std::vector<uint8_t>{'Z'});
    }

    void statusCountsQueuedInput()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->applyLineSettings(platform::LineSettings{}));
        uint8_t buf[16];
        QCOMPARE(port->readQueued(buf, sizeof buf), 0L);  // nothing there: returns, never waits
        QCOMPARE(port->status().inQueue, 0u);

        QVERIFY(pty.write(std::string("OK\r\n\x06", 5)));
        QVERIFY(port->waitForInput(5000, -1));  // the pty hands input over through a work queue
        QTRY_COMPARE_WITH_TIMEOUT(port->status().inQueue, 5u, 5000);
        QCOMPARE(port->status().errors, 0u);  // a pty has no icount: no error bits
        QCOMPARE(readBytes(*port, 5), (std::vector<uint8_t>{'O', 'K', '\r', '\n', 0x06}));
        QCOMPARE(port->status().inQueue, 0u);
    }

    void hangUpIsStickyIoError()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(pty.write(std::string("abc")));
        QVERIFY(port->waitForInput(5000, -1));
        QVERIFY(!port->hungUp());

        pty.hangUp();
        for (int i = 0; i < 3; ++i) {
            const platform::CommStatus st = port->status();
            QCOMPARE(st.errors, platform::kCommIoError);
            QCOMPARE(st.inQueue, 0u);
        }
        QVERIFY(port->hungUp());
        uint8_t b;
        QCOMPARE(port->readQueued(&b, 1), -1L);
        const uint8_t q = 'Q';
        QVERIFY(!port->writeAll(&q, 1));
        QVERIFY(port->waitForInput(0, -1));
        QCOMPARE(port->status().errors, platform::kCommIoError);
    }

    void readFailureMarksHangUp()
    {
        // The reading side may see the hang-up first; status() must say so from then on.
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        pty.hangUp();
        uint8_t b;
        QCOMPARE(port->readQueued(&b, 1), -1L);
        QCOMPARE(port->status().errors, platform::kCommIoError);
    }

    void wakeDescriptorEndsTheWait()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(!port->waitForInput(20, -1));  // silence: time-out

        const int wake = ::eventfd(0, EFD_CLOEXEC);
        QVERIFY(wake >= 0);
        std::thread waker([wake] {
            const uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        });
        const uint32_t start = platform::tickCount();
        const bool portReady = port->waitForInput(60000, wake);
        const uint32_t took = platform::tickCount() - start;
        waker.join();
        ::close(wake);
        QVERIFY(!portReady);  // woken, but the port itself has nothing
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
    }

    void statusFromTwoThreads()
    {
        modulesim::Pty pty;
        auto port = SerialPort::open(pty.slavePath());
        QVERIFY(port);
        QVERIFY(port->applyLineSettings(platform::LineSettings{}));
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        QVERIFY(wake >= 0);

        // A receive thread as keyreg runs one: wait, poll the status, stop on an error.
        std::atomic<bool> stop{false};
        std::atomic<bool> sawIoError{false};
        std::atomic<int> polls{0};
        std::thread receiver([&] {
            while (!stop.load()) {
                port->waitForInput(10, wake);
                const platform::CommStatus st = port->status();
                ++polls;
                if (st.errors & platform::kCommIoError) {
                    sawIoError = true;
                    return;
                }
            }
        });

        // Meanwhile this thread polls the status too, and reads what the module sends.
        const std::vector<uint8_t> all = allByteValues();
        std::vector<uint8_t> got;
        for (int round = 0; round < 20; ++round) {
            QVERIFY(pty.write(all));
            port->status();
            const std::vector<uint8_t> part = readBytes(*port, all.size());
            got.insert(got.end(), part.begin(), part.end());
        }
        QCOMPARE(got.size(), all.size() * 20);
        QCOMPARE(std::vector<uint8_t>(got.end() - 256, got.end()), all);

        pty.hangUp();
        const uint32_t start = platform::tickCount();
        while (!sawIoError.load() && platform::tickCount() - start < 10000)
            QTest::qWait(5);
        stop = true;
        receiver.join();
        ::close(wake);
        QVERIFY(sawIoError.load());
        QVERIFY(polls.load() > 0);
        QCOMPARE(port->status().errors, platform::kCommIoError);
    }
};

QTEST_GUILESS_MAIN(TstSerialPort)
#include "tst_serialport.moc"
