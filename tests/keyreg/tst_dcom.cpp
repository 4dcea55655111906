// The link routines against a real pseudo-terminal: opening and closing with the flags and
// the status bar, frames on the wire, the error check before writing, the acknowledgement
// wait, the receive thread's replies, and the removal of the port.

#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <atomic>
#include <QTest>

#include <set>
#include <thread>

#include "CodePage.h"
#include "DeviceNotices.h"
#include "Frame.h"
#include "KeyregFixture.h"
#include "ModalResponder.h"
#include "PortHolder.h"
#include "PortWatch.h"
#include "SerialLine.h"
#include "Tick.h"

#include <fcntl.h>
#include <unistd.h>

class TestDCom : public QObject {
    Q_OBJECT

private slots:
    void openAndCloseShowTheState();
    void absentPortWithoutSearchIdleIsQuiet();
    void absentPortWithSearchIdleWarns();
    void longNamesOpenThroughTheDevicePrefix();
    void unknownSpeedOpensAt19200AndKeepsTheRecord();
    void closeWithNothingOpenDoesNothing();
    void reopenWithoutThreadStopsTheRunningOne();
    void framesOnTheWire_data();
    void framesOnTheWire();
    void sendOnClosedPortWritesNothing();
    void displayKeepsUpWithFramesBackToBack();
    void pendingErrorStopsTheWrite();
    void repliesReachTheMonitor_data();
    void repliesReachTheMonitor();
    void undelimitedReplyShowsAfterTheTimeOut_data();
    void undelimitedReplyShowsAfterTheTimeOut();
    void longBurstIsCutInto4097ByteReplies();
    void fullMonitorIsClearedBeforeAReply();
    void noiseIsShownInBoundedLines();
    void waitAckReturnsAtOnceOrAfterTheLimit();
    void repliesDuringAckWaitsKeepTheirOrder();
    void closePortCompletesWhileThreadIsInAHandOver();
    void timedOutReplyIsShownOnlyWhileItIsStillQuiet();
    void hangUpReportsRemovalAndClosesThePort();
    void halfReplyIsDroppedOnAnError();
    void removalNoticeWithoutOpenPortDoesNothing();
    void removalNoticeForAnotherDeviceSendsOneEmptyFrame();
    void failedSettingsSaveShowsNG();
    void failedSettingsSaveAtQuitIsShownBeforeTheWindowGoes_data();
    void failedSettingsSaveAtQuitIsShownBeforeTheWindowGoes();
    void oversizedSettingsFileIsLeftAlone();
    void idleThreadOnAPtySleepsUntilInput();
    void portInUseIsNotTouched();
    void hangUpSeenByTheReadIsReported();
    void lastAcknowledgementBeforeAHangUpCounts();
    void stuckFarEndCostsOneSecondPerFrame();
    void stuckFarEndEndsARegistration();
    void payloadEndsAtItsFirstZeroByte();
};

void TestDCom::openAndCloseShowTheState()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    QVERIFY(RS232C.PortOpen);
    QVERIFY(RS232C.RecvRunning);
    QVERIFY(!RS232C.CommError);
    QCOMPARE(w->StatusText(0), QStringLiteral("COM3:OK"));
    ClosePort();
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(!RS232C.RecvRunning);
    QVERIFY(!RS232C.CommError);
    QVERIFY(!PortHandle);
    QCOMPARE(w->StatusText(0), QStringLiteral("COM3:OFF"));
}

void TestDCom::absentPortWithoutSearchIdleIsQuiet()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    ModalResponder boxes;
    RS232C.PortName = "COM98";
    w->SetStatusText(0, QStringLiteral("untouched"));
    SearchIdle = false;
    QVERIFY(!OpenPort(true));
    QTest::qWait(50);
    QVERIFY(boxes.seen().empty());
    QCOMPARE(w->StatusText(0), QStringLiteral("untouched"));
    QVERIFY(RS232C.CommError);
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(!RS232C.RecvRunning);
}

void TestDCom::absentPortWithSearchIdleWarns()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    ModalResponder boxes;
    RS232C.PortName = "COM98";
    SearchIdle = true;
    QVERIFY(!OpenPort(true));
    QCOMPARE(int(boxes.seen().size()), 1);
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("Can't Open COM98    "));
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("Warning"));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(w->StatusText(0), QStringLiteral("COM98:OFF"));
}

void TestDCom::longNamesOpenThroughTheDevicePrefix()
{
    KeyregFixture f;
    f.createWindow();
    modulesim::Pty com12;
    com12.linkAs(f.portDir().toStdString(), "COM12");
    RS232C.PortName = "COM12";
    QVERIFY(OpenPort(false));
    ClosePort();
    // A name that already carries the prefix gets it a second time and names nothing.
    RS232C.PortName = "\\\\.\\COM12";
    QVERIFY(!OpenPort(false));
}

void TestDCom::unknownSpeedOpensAt19200AndKeepsTheRecord()
{
    KeyregFixture f;
    f.createWindow();
    RS232C.BaudRate = 14400;
    QVERIFY(OpenPort(false));
    platform::LineSettings applied;
    QVERIFY(PortHandle->readLineSettings(applied));
    QCOMPARE(applied.baudRate, 19200u);
    QCOMPARE(RS232C.BaudRate, 14400);
    ClosePort();
}

void TestDCom::closeWithNothingOpenDoesNothing()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    SearchIdle = true;
    RS232C.CommError = true;
    w->SetStatusText(0, QStringLiteral("left alone"));
    ClosePort();
    QCOMPARE(w->StatusText(0), QStringLiteral("left alone"));
    QVERIFY(RS232C.CommError);
}

void TestDCom::reopenWithoutThreadStopsTheRunningOne()
{
    KeyregFixture f;
    f.createWindow();
    QVERIFY(OpenPort(true));
    QVERIFY(RS232C.RecvRunning);
    QVERIFY(OpenPort(false));
    QVERIFY(RS232C.PortOpen);
    QVERIFY(!RS232C.RecvRunning);
    QVERIFY(!RecvThread);
    // Without a receive thread nothing reaches the monitor.
    f.pty->write(std::string("OK\r\n"));
    QTest::qWait(200);
    QCOMPARE(f.window->MonitorLineCount(), 0);
}

void TestDCom::framesOnTheWire_data()
{
    QTest::addColumn<QByteArray>("sendHead");
    QTest::addColumn<QByteArray>("sendDlmt");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("wire");
    const QByteArray none = platform::toCp932(QStringLiteral("無し"));
    QTest::newRow("defaults Q") << none << QByteArray("CRLF") << QByteArray("Q") << QByteArray("Q\r\n");
    QTest::newRow("STX ETX Quit") << QByteArray("STX") << QByteArray("ETX") << QByteArray("Quit")
                                  << QByteArray("\x02Quit\x03");
    QTest::newRow("STX BCC abc") << QByteArray("STX") << QByteArray("BCC") << QByteArray("abc")
                                 << QByteArray("abc\x26\r");
    QTest::newRow("BCC empty") << none << QByteArray("BCC") << QByteArray() << QByteArray("\x00\r", 2);
    QTest::newRow("crlf lower case") << none << QByteArray("crlf") << QByteArray("KC:01,A")
                                     << QByteArray("KC:01,A");
    QTest::newRow("CR") << none << QByteArray("CR") << QByteArray("Q") << QByteArray("Q\r");
    QTest::newRow("LF with STX") << QByteArray("STX") << QByteArray("LF") << QByteArray("Q")
                                 << QByteArray("\x02Q\n");
}

void TestDCom::framesOnTheWire()
{
    QFETCH(QByteArray, sendHead);
    QFETCH(QByteArray, sendDlmt);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, wire);
    KeyregFixture f;
    f.createWindow();
    RS232C.SendHead = sendHead.toStdString();
    RS232C.SendDlmt = sendDlmt.toStdString();
    QVERIFY(OpenPort(true));
    SendFrame(payload);
    SendFrame("Z");  // a marker, so the frame under test is known to be complete
    const QByteArray marker = comlink::buildFrame("Z", RS232C.SendHead, RS232C.SendDlmt);
    const std::string got = f.received(2000, size_t(wire.size() + marker.size()));
    QCOMPARE(QByteArray::fromStdString(got), wire + marker);
}

// The row following and the monitor wait a moment after a frame was written, but only once:
// frames going out back to back (a fast line) must not hold them off. The moment is stretched
// here, so that each frame below is written within the moment of the one before.
void TestDCom::displayKeepsUpWithFramesBackToBack()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    QVERIFY(OpenPort(true));
    SetFrameHandOnForTests(60000);
    const auto restore = qScopeGuard([] { SetFrameHandOnForTests(1); });
    const auto landed = [w] { return w->Row() == 5 && w->memoRecv->toPlainText() == QLatin1String("shown"); };
    w->FollowRow(5);
    w->AddMonitorLine(QStringLiteral("shown"));
    SendFrame("x");
    QCoreApplication::processEvents();  // both are due now, and both wait
    QCOMPARE(w->Row(), 1);
    QVERIFY(w->memoRecv->toPlainText().isEmpty());
    QElapsedTimer t;
    t.start();
    int frames = 1;
    while (!landed() && t.elapsed() < 2000) {
        SendFrame("x");
        ++frames;
        QCoreApplication::processEvents();
        if (frames % 64 == 0)
            f.pty->read(0);
    }
    QVERIFY2(landed(), qPrintable(QStringLiteral("%1 frames in %2 ms").arg(frames).arg(t.elapsed())));
    QVERIFY(t.elapsed() < 1000);
}

void TestDCom::sendOnClosedPortWritesNothing()
{
    KeyregFixture f;
    f.createWindow();
    SendFrame("Q");
    QCOMPARE(f.received(100), std::string());
}

void TestDCom::pendingErrorStopsTheWrite()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    // No receive thread, so the sender's own check is the one that reads the error word.
    QVERIFY(OpenPort(false));
    PortHandle->injectErrorsForTests(platform::kCommFrame);
    SendFrame("Q");
    QCOMPARE(f.received(200), std::string());
    QVERIFY(RS232C.CommError);
    QTRY_COMPARE(monitorLines(w), QStringList{"ErrorMask:0x00000008"});
    // The next frame is checked afresh and goes out.
    SendFrame("Q");
    QCOMPARE(f.received(1000, 3), std::string("Q\r\n"));

    // With the receive thread running, a framing error it sees ends it.
    QVERIFY(OpenPort(true));
    PortHandle->injectErrorsForTests(platform::kCommFrame);
    QTRY_VERIFY(!RS232C.RecvRunning);
    QVERIFY(RS232C.CommError);
    QVERIFY(RS232C.PortOpen);  // the port stays open until it is closed
}

void TestDCom::repliesReachTheMonitor_data()
{
    QTest::addColumn<QByteArray>("recvDlmt");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("ack");
    QTest::newRow("CRLF line") << QByteArray("CRLF") << QByteArray("OK\r\n") << QStringList{"OK"} << false;
    QTest::newRow("CRLF alone") << QByteArray("CRLF") << QByteArray("\r\n") << QStringList{" "} << false;
    QTest::newRow("ack") << QByteArray("CRLF") << QByteArray("\x06") << QStringList{" 06h"} << true;
    QTest::newRow("ack after text") << QByteArray("CRLF") << QByteArray("XY\x06") << QStringList{"XY 06h"}
                                    << false;
    QTest::newRow("nak") << QByteArray("CRLF") << QByteArray("\x15") << QStringList{" 15h"} << false;
    QTest::newRow("ETX") << QByteArray("ETX") << QByteArray("\x02ID\x03") << QStringList{" 02h ID 03h"}
                         << false;
    QTest::newRow("CR then LF times out") << QByteArray("CR") << QByteArray("OK\r\n")
                                          << QStringList{"OK 0Dh", " 0Ah"} << false;
    QTest::newRow("cp932") << QByteArray("CRLF") << platform::toCp932(QStringLiteral("ﾌｧｲﾙ無し\r\n"))
                           << QStringList{QStringLiteral("ﾌｧｲﾙ無し")} << false;
}

void TestDCom::repliesReachTheMonitor()
{
    QFETCH(QByteArray, recvDlmt);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(bool, ack);
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    RS232C.RecvDlmt = recvDlmt.toStdString();
    AckReceived = false;
    QVERIFY(OpenPort(true));
    f.pty->write(bytes.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(monitorLines(w), lines, 3000);
    QCOMPARE(AckReceived, ack);
}

void TestDCom::undelimitedReplyShowsAfterTheTimeOut_data()
{
    QTest::addColumn<bool>("duringWait");
    QTest::newRow("idle") << false;
    // The waiting thread takes the bytes; the receive thread still times the reply out.
    QTest::newRow("during a wait") << true;
}

void TestDCom::undelimitedReplyShowsAfterTheTimeOut()
{
    QFETCH(bool, duringWait);
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    RS232C.RecvDlmt = platform::toCp932(QStringLiteral("無し")).toStdString();
    RS232C.RecvTout = 300;
    QVERIFY(OpenPort(true));
    QElapsedTimer t;
    f.pty->write(std::string("ABC"));
    t.start();
    if (duringWait) {
        QVERIFY(WaitForFlag([w] { return w->MonitorLines().contains(QStringLiteral("ABC")); }, 3000));
    } else {
        QTest::qWait(100);
        QCOMPARE(w->MonitorLineCount(), 0);  // shown only once the line has been quiet for 300 ms
        QTRY_COMPARE_WITH_TIMEOUT(monitorLines(w), QStringList{"ABC"}, 3000);
    }
    QCOMPARE(monitorLines(w), QStringList{"ABC"});
    QVERIFY2(t.elapsed() >= 290, qPrintable(QString::number(t.elapsed())));
}

void TestDCom::longBurstIsCutInto4097ByteReplies()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    QVERIFY(OpenPort(true));
    f.pty->write(std::string(5000, 'A'));
    QTRY_COMPARE_WITH_TIMEOUT(w->MonitorLineCount(), 2, 5000);
    const QStringList lines = monitorLines(w);
    QCOMPARE(lines[0].size(), 4097);
    QCOMPARE(lines[1].size(), 903);
}

void TestDCom::fullMonitorIsClearedBeforeAReply()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    for (int i = 0; i < 501; ++i)
        w->AddMonitorLine(QStringLiteral("line %1").arg(i));
    QCOMPARE(w->MonitorLineCount(), 501);
    QVERIFY(OpenPort(true));
    f.pty->write(std::string("fresh\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(monitorLines(w), QStringList{"fresh"}, 3000);
}

void TestDCom::noiseIsShownInBoundedLines()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    RS232C.RecvDlmt = "CR";
    QVERIFY(OpenPort(true));
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(char(x >> 24));
    }
    // Written from a thread of its own: this thread is the program's reader, and a write that
    // waits here for room in the terminal's buffer would wait for ever.
    std::thread writer([&f, noise] { f.pty->write(noise + "\rEND\r"); });
    QTRY_VERIFY_WITH_TIMEOUT(w->MonitorLines().contains(QStringLiteral("END 0Dh")), 20000);
    writer.join();
    QVERIFY(RS232C.RecvRunning);
    QVERIFY(w->MonitorLineCount() <= 501);
    // A line renders at most 4097 bytes, each byte as at most four characters.
    for (const QString& line : w->MonitorLines())
        QVERIFY(line.size() <= 4 * 4097);
}

void TestDCom::waitAckReturnsAtOnceOrAfterTheLimit()
{
    KeyregFixture f;
    f.createWindow();
    AckReceived = true;
    QElapsedTimer t;
    t.start();
    QVERIFY(WaitAck(100000));
    QVERIFY(t.elapsed() < 1000);
    AckReceived = false;
    const uint32_t start = platform::tickCount();
    QVERIFY(!WaitAck(0));
    QVERIFY(platform::tickCount() != start);  // returns once the counter has moved on
    t.restart();
    QVERIFY(!WaitAck(300));
    QVERIFY(t.elapsed() >= 300);
    QVERIFY(t.elapsed() < 3000);
    // The counter wraps during the wait without ending it early.
    platform::setTickOffsetForTests(0xFFFFFFFFu - platform::tickCount() - 50);
    t.restart();
    QVERIFY(!WaitAck(200));
    QVERIFY(t.elapsed() >= 200);
    platform::setTickOffsetForTests(0);
}

void TestDCom::repliesDuringAckWaitsKeepTheirOrder()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    RS232C.RecvDlmt = "CRLF";
    RS232C.RecvTout = 5000;
    QVERIFY(OpenPort(true));
    // Replies cut at every kind of place and dribbled in, so that reads end anywhere in a reply
    // and some replies are complete when their wait begins.
    const std::vector<std::string> chunks = {"ab", "c\r", "\nKX", "-LINK8\r\n", "\x15", "Z", "Z\r\n", "\x06"};
    const QStringList perWait = {"abc", "KX-LINK8", " 15h", "ZZ", " 06h"};
    constexpr int kWaits = 20;
    std::atomic<int> round{-1};  // the round whose wait may begin
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < kWaits && !stop; ++i) {
            while (round < i && !stop)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            for (const std::string& chunk : chunks) {
                f.pty->write(chunk);
                std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 4)));
            }
        }
    });
    QStringList expected;
    bool allAcked = true;
    for (int i = 0; i < kWaits && allAcked; ++i) {
        AckReceived = false;
        round = i;
        allAcked = WaitAck(5000);
        expected << perWait;
    }
    stop = true;
    writer.join();
    QVERIFY(allAcked);
    QTRY_COMPARE_WITH_TIMEOUT(monitorLines(w), expected, 3000);
    size_t bytes = 0;
    for (const std::string& chunk : chunks)
        bytes += chunk.size();
    QCOMPARE(RecvThread->BytesRead(), uint64_t(bytes * kWaits));
}

void TestDCom::closePortCompletesWhileThreadIsInAHandOver()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    RS232C.RecvTout = 50;
    QVERIFY(OpenPort(true));
    f.pty->write(std::string("late"));
    QTRY_COMPARE(RecvThread->BytesRead(), uint64_t(4));
    // Handle no events while the reply times out, so the thread is left blocked in its
    // hand-over.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QCOMPARE(w->MonitorLineCount(), 0);
    QElapsedTimer t;
    t.start();
    ClosePort();
    QVERIFY(t.elapsed() < 2000);
    QVERIFY(!RS232C.RecvRunning);
    QVERIFY(!RS232C.PortOpen);
    QCOMPARE(monitorLines(w), QStringList{"late"});  // the hand-over ran during the close
}

void TestDCom::timedOutReplyIsShownOnlyWhileItIsStillQuiet()
{
    // The receive thread's time-out and the next bytes can cross: by the time its hand-over
    // runs, the reply may have ended or grown.
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    RS232C.RecvTout = 300;
    QVERIFY(OpenPort(true));
    RecvThread->ShowTimedOutReply();  // nothing begun
    f.pty->write(std::string("OK\r\n"));
    QTRY_COMPARE(monitorLines(w), QStringList{"OK"});
    RecvThread->ShowTimedOutReply();  // the reply has ended
    f.pty->write(std::string("AB"));
    QTRY_COMPARE(RecvThread->BytesRead(), uint64_t(6));
    RecvThread->ShowTimedOutReply();  // bytes came just now
    QCOMPARE(monitorLines(w), QStringList{"OK"});
    QTRY_COMPARE_WITH_TIMEOUT(monitorLines(w), (QStringList{"OK", "AB"}), 3000);  // the thread's own
    QTest::qWait(400);
    QCOMPARE(monitorLines(w), (QStringList{"OK", "AB"}));
}

void TestDCom::hangUpReportsRemovalAndClosesThePort()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    ModalResponder boxes;
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    f.pty->hangUp();
    QVERIFY(boxes.waitForBoxes(1, 5000));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("COM3 が閉じられました。\n通信設定をやり直して下さい。"));
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("確認"));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
    QTRY_VERIFY(!RS232C.PortOpen);
    QCOMPARE(w->StatusText(0), QStringLiteral("COM3:OFF"));
    QVERIFY(SearchIdle);
    QCOMPARE(monitorLines(w), QStringList{"ErrorMask:0x00000400"});
    QTest::qWait(200);
    QCOMPARE(int(boxes.seen().size()), 1);
}

void TestDCom::halfReplyIsDroppedOnAnError()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    ModalResponder boxes;
    RS232C.RecvTout = 5000;
    QVERIFY(OpenPort(true));
    f.pty->write(std::string("AB"));
    QTest::qWait(100);
    f.pty->hangUp();
    QTRY_VERIFY(!RS232C.RecvRunning);
    QTRY_VERIFY(!RS232C.PortOpen);
    QVERIFY(!monitorLines(w).contains(QStringLiteral("AB")));
    QElapsedTimer t;
    t.start();
    ClosePort();
    QVERIFY(t.elapsed() < 100);
}

void TestDCom::removalNoticeWithoutOpenPortDoesNothing()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    ModalResponder boxes;
    w->Notices()->postRemoval();
    QTest::qWait(100);
    QVERIFY(boxes.seen().empty());
    QCOMPARE(w->MonitorLineCount(), 0);
}

void TestDCom::removalNoticeForAnotherDeviceSendsOneEmptyFrame()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    ModalResponder boxes;
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    w->Notices()->postRemoval();
    QTest::qWait(100);  // the notice arrives through the event loop
    QCOMPARE(f.received(500, 2), std::string("\r\n"));
    QCOMPARE(f.received(200), std::string());
    QVERIFY(RS232C.PortOpen);
    QVERIFY(RS232C.RecvRunning);
    QVERIFY(boxes.seen().empty());
}

void TestDCom::failedSettingsSaveShowsNG()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    QDir().mkpath(f.iniPath());  // a folder where the file should be
    SaveSettings();
    QCOMPARE(w->StatusText(1), QStringLiteral("NG ... ") + f.iniPath());
}

void TestDCom::failedSettingsSaveAtQuitIsShownBeforeTheWindowGoes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder in the file's place") << "folder" << "it is not a regular file";
    QTest::newRow("link to a device") << "device" << "it is not a regular file";
}

void TestDCom::failedSettingsSaveAtQuitIsShownBeforeTheWindowGoes()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    w->show();
    if (kind == "folder")
        QVERIFY(QDir().mkpath(f.iniPath()));
    else if (kind == "device")
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), f.iniPath()));
    ModalResponder boxes;
    // What the program says on standard error, through a pipe in its place.
    int pipeFds[2];
    QVERIFY(::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0);
    const int savedErr = ::dup(2);
    ::dup2(pipeFds[1], 2);
    const QString path = SettingsFilePath();
    w->close();
    ::dup2(savedErr, 2);
    ::close(savedErr);
    char err[4096] = {};
    const ssize_t n = ::read(pipeFds[0], err, sizeof err - 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    QCOMPARE(int(boxes.seen().size()), 1);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("確認"));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen()[0].buttons, QMessageBox::Ok);
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("設定を保存できませんでした。\n%1\n%2").arg(path, reason));
    QCOMPARE(QString::fromLocal8Bit(err, n > 0 ? n : 0),
             QStringLiteral("keyreg: settings not saved: %1: %2\n").arg(path, reason));
    if (kind == "folder")
        QVERIFY(QFileInfo(f.iniPath()).isDir());
    if (kind == "device")
        QCOMPARE(QFileInfo(f.iniPath()).symLinkTarget(), QStringLiteral("/dev/null"));
}

namespace {

std::set<int> threadIds()
{
    std::set<int> ids;
    for (const QString& e :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(e.toInt());
    return ids;
}

long voluntarySwitches(int tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLong();
    }
    return -1;
}

}  // namespace

void TestDCom::idleThreadOnAPtySleepsUntilInput()
{
    // A pty has no error counters: with nothing arriving the receive thread sleeps in poll() and
    // only a begun reply, a hang-up or a stop request wakes it; a time-out would show as a
    // wake-up per period.
    KeyregFixture f;
    f.createWindow();
    const std::set<int> before = threadIds();
    QVERIFY(OpenPort(true));
    std::set<int> started;
    for (int tid : threadIds())
        if (!before.count(tid))
            started.insert(tid);
    QCOMPARE(int(started.size()), 1);
    const int recv = *started.begin();
    QTest::qWait(100);  // let the thread reach its wait
    const long asleep = voluntarySwitches(recv);
    QTest::qWait(1200);
    QCOMPARE(voluntarySwitches(recv), asleep);
    // Whole replies are read and shown without it; a reply left unfinished wakes it, to be
    // timed out.
    f.pty->write(std::string("OK\r\n"));
    QTRY_COMPARE(f.window->MonitorLines(), QStringList{QStringLiteral("OK")});
    f.pty->write(std::string("AB"));
    QTRY_VERIFY(voluntarySwitches(recv) > asleep);
    ClosePort();
}

void TestDCom::oversizedSettingsFileIsLeftAlone()
{
    KeyregFixture f;
    QByteArray big("[COMPORT]\r\nBaudRate=9600\r\n");
    big += QByteArray(10 * 1000 * 1000, '\n');
    {
        QFile ini(f.iniPath());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        QCOMPARE(ini.write(big), qint64(big.size()));
    }
    QElapsedTimer t;
    t.start();
    TfrmMain* w = f.createWindow();  // LoadSettings
    const qint64 loadMs = t.elapsed();
    QCOMPARE(RS232C.BaudRate, 19200);
    QCOMPARE(RS232C.PortName, std::string("COM3"));
    const QString ng = QStringLiteral("NG ... ") + f.iniPath();
    QCOMPARE(w->StatusText(1), ng + " (larger than 1 MiB: not read, defaults in use, left unchanged)");
    t.restart();
    SaveSettings();
    const qint64 saveMs = t.elapsed();
    QCOMPARE(w->StatusText(1), ng);
    QFile ini(f.iniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll() == big);
    qInfo("10 MB settings file with 10 million line ends: window with LoadSettings %lld ms, SaveSettings "
          "%lld ms",
          qlonglong(loadMs), qlonglong(saveMs));
}

void TestDCom::portInUseIsNotTouched()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    ModalResponder boxes;
    const std::string slave = f.pty->slavePath();
    const int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(probe >= 0);
    QVERIFY(platform::applyLineSettingsTo(probe, platform::LineSettings{9600, 8, 1, platform::Parity::None}));
    const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(held >= 0);
    PortHolder terminal(held);  // a terminal program that opened the port first
    ::close(held);
    QVERIFY(terminal.ok());
    const TtyState before = ttyState(probe);

    SearchIdle = true;
    QVERIFY(!OpenPort(true));
    QCOMPARE(int(boxes.seen().size()), 1);
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("Can't Open COM3    "));
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("Warning"));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen()[0].informativeText, QStringLiteral("In use by sleep (pid %1)\nDevice: %2")
                                                  .arg(terminal.pid())
                                                  .arg(QString::fromStdString(slave)));
    QCOMPARE(w->StatusText(0), QStringLiteral("COM3:OFF"));
    QVERIFY(RS232C.CommError);
    QVERIFY(!RS232C.PortOpen);
    const TtyState after = ttyState(probe);
    QVERIFY(after == before);

    // Once the other program has let go, the port opens as ever.
    terminal.end();
    QVERIFY(OpenPort(true));
    QCOMPARE(w->StatusText(0), QStringLiteral("COM3:OK"));
    ClosePort();
    ::close(probe);
}

// The module answers and hangs up while the user-interface thread is busy: the kernel drops the
// answer with the hang-up, and the receive thread or the read finds the port gone, whichever
// looks first. The box and ":OFF" must follow every time.
void TestDCom::hangUpSeenByTheReadIsReported()
{
    for (int round = 0; round < 10; ++round) {
        KeyregFixture f;
        TfrmMain* w = f.createWindow();
        ModalResponder boxes;
        SearchIdle = true;
        QVERIFY(OpenPort(true));
        QVERIFY(f.pty->write(std::string("OK\r\n")));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        f.pty->hangUp();
        QVERIFY2(boxes.waitForBoxes(1, 10000), qPrintable(QString("round %1").arg(round)));
        QCOMPARE(boxes.seen()[0].text,
                 QStringLiteral("COM3 が閉じられました。\n通信設定をやり直して下さい。"));
        QTRY_COMPARE(w->StatusText(0), QStringLiteral("COM3:OFF"));
        QVERIFY(!RS232C.PortOpen);
        QVERIFY(!RS232C.RecvRunning);
    }
}

// The module acknowledges and is pulled out at once: the receive thread sees the hang-up
// before the input is read. The acknowledgement still counts, and the removal box follows.
void TestDCom::lastAcknowledgementBeforeAHangUpCounts()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    ModalResponder boxes;
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    QVERIFY(f.pty->write(std::string("\x06")));
    // No events handled until the hang-up is noted: the input notifier must not read it first.
    for (int i = 0; i < 5000 && PortHandle->status().inQueue == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(PortHandle->status().inQueue, 1u);
    AckReceived = false;
    PortHandle->noteHangUpForTests();
    SetCommError();
    QVERIFY(WaitAck(2000));
    QVERIFY(monitorLines(w).contains(QStringLiteral(" 06h")));
    QVERIFY(boxes.waitForBoxes(1, 5000));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("COM3 が閉じられました。\n通信設定をやり直して下さい。"));
}

// A far end that keeps answering but never reads: the output queue fills, and the frame that
// does not get in is given up after a second, with the window handling events around it. The
// port stays whole: still read, and its hang-up still noticed.
void TestDCom::stuckFarEndCostsOneSecondPerFrame()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    const QByteArray line(2000, 'k');
    int sent = 0;
    FrameSent result = FrameSent::Sent;
    QElapsedTimer t;
    t.start();
    while (result == FrameSent::Sent && sent < 1000 && t.elapsed() < 60000) {
        result = SendFrame(line);
        ++sent;
    }
    QCOMPARE(result, FrameSent::TimedOut);
    QVERIFY2(sent > 1, qPrintable(QString::number(sent)));  // the first frames went in
    const qint64 took = t.elapsed();
    QVERIFY2(took >= 900, qPrintable(QString::number(took)));
    QTRY_COMPARE(monitorLines(w), QStringList{"ErrorMask:0x00000100"});
    qInfo("%d frames of %lld bytes went in before the write gave up after %lld ms", sent - 1,
          qlonglong(line.size() + 2), qlonglong(took));
    QVERIFY(!RS232C.CommError);
    QVERIFY(RS232C.RecvRunning);
    QVERIFY(RS232C.PortOpen);
    QCOMPARE(w->StatusText(0), QStringLiteral("COM3:OK"));

    // What the far end says is still shown.
    QVERIFY(f.pty->write(std::string("still here\r\n")));
    QTRY_COMPARE(monitorLines(w), (QStringList{"ErrorMask:0x00000100", "still here"}));

    // What was stuck is dropped, so the port takes frames again until the queue is full anew;
    // no frame waits longer than its deadline.
    QElapsedTimer more;
    more.start();
    for (int i = 0; i < 40; ++i)
        SendFrame(line);
    QVERIFY2(more.elapsed() < 40 * 1000 + 30000, qPrintable(QString::number(more.elapsed())));
    QVERIFY(monitorLines(w).size() >= 3);

    // Unplugged now, it is reported and closed like any port that goes.
    ModalResponder boxes;
    f.pty->hangUp();
    QVERIFY(boxes.waitForBoxes(1, 5000));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("COM3 が閉じられました。\n通信設定をやり直して下さい。"));
    QTRY_COMPARE(w->StatusText(0), QStringLiteral("COM3:OFF"));
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(w->PortWatcher()->watching());
}

// A registration of 70 long codes into a far end that answers every command blindly but never
// reads: the window keeps handling events (a menu click among them) and the run ends with the
// failure box once the output queue is full.
void TestDCom::stuckFarEndEndsARegistration()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    ModalResponder boxes;
    SearchIdle = true;
    QVERIFY(OpenPort(true));
    QVERIFY(f.pty->write(std::string("KX-LINK8\r\n")));
    QTRY_VERIFY(w->btnWrite->isEnabled());
    for (int r = 1; r <= 70; ++r)
        w->SetCell(1, r, QString(1500, QChar(u'0' + r % 10)));

    std::atomic<bool> stop{false};
    std::thread acker([&] {
        const uint8_t ack = 0x06;
        while (!stop.load()) {
            [[maybe_unused]] ssize_t n = ::write(f.pty->masterFd(), &ack, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // Stands in for the user's clicks: the file menu opened and closed every 100 ms from the
    // event loop, and the longest time between two openings.
    QMenu* menu = w->findChild<QMenu*>(QStringLiteral("mmFile"));
    QVERIFY(menu);
    QElapsedTimer gap;
    qint64 longest = 0;
    int answered = 0;
    QTimer clicker;
    clicker.setInterval(100);
    QObject::connect(&clicker, &QTimer::timeout, w, [&] {
        longest = std::max(longest, gap.restart());
        ++answered;
        menu->popup(w->mapToGlobal(QPoint(10, 10)));
        menu->hide();
    });
    boxes.answer(QMessageBox::Yes);
    gap.start();
    clicker.start();
    QElapsedTimer run;
    run.start();
    w->btnWrite->click();
    clicker.stop();
    stop = true;
    acker.join();

    QStringList texts;
    for (const SeenBox& b : boxes.seen())
        texts << b.text;
    QVERIFY2(texts.size() == 2 && texts[1].startsWith(QStringLiteral("登録失敗！")),
             qPrintable(texts.join('|')));
    QVERIFY(answered > 0);
    qInfo("run ended after %lld ms; longest time without handling events: %lld ms", qlonglong(run.elapsed()),
          qlonglong(longest));
    QVERIFY2(longest < 5000, qPrintable(QString::number(longest)));
    // The run ends at the frame that did not get in, and says so in the log.
    const QString stuck = QStringLiteral("write timed out at key %1").arg(w->Row());
    // The line is written by the log's own thread: it is in a moment after the run.
    const auto logged = [&] {
        QFile log(f.logPath());
        return log.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(log.readAll()).contains(QLatin1Char(',') + stuck + QLatin1Char(','));
    };
    QVERIFY2(QTest::qWaitFor(logged, 5000), qPrintable(stuck));
    QVERIFY(!RS232C.CommError);
    QVERIFY(RS232C.RecvRunning);
}

void TestDCom::payloadEndsAtItsFirstZeroByte()
{
    KeyregFixture f;
    f.createWindow();
    QVERIFY(OpenPort(true));
    SendFrame(QByteArray("KC:01,A\0B", 9));
    SendFrame(QByteArray("\0Q", 2));
    SendFrame("Z");
    QCOMPARE(f.received(2000, 15), std::string("KC:01,A\r\n\r\nZ\r\n"));
}

QTEST_MAIN(TestDCom)
#include "tst_dcom.moc"
