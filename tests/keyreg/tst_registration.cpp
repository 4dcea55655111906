// The registration against the simulated module on a pseudo-terminal: the reply check that
// enables the button, whole conversations in every header mode compared byte for byte, the
// failure paths, the closing handshake, and runs that must not collide.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>

#include "CloseOnSignals.h"
#include "CodePage.h"
#include "KeyregFixture.h"
#include "ModalResponder.h"
#include "ModuleSim.h"
#include "RegistrationLog.h"
#include "Sound.h"

namespace {

// Both texts are compared as whole strings, down to the line break and the full-width characters,
// so a change of wording in the window has to be made here too.
const QString kSuccess = QStringLiteral("登録完了！\n登録モードを終了し、通常モードに戻ります。");
const QString kFailure = QStringLiteral(
    "登録失敗！\n登録モードに設定されていますか？またはケーブル、ＣＯＭポート設定を確認して下さい。");

// The simulator is a member, so it is destroyed only after the destructor body has run:
// ClosePort() still has a living other end of the line.
struct RegFixture : KeyregFixture {
    modulesim::ModuleSim sim;
    TfrmMain* w = nullptr;
    int chimes = 0;

    RegFixture() : KeyregFixture(false)
    {
        // The hook captures this fixture. The destructor has to clear it, or a sound played after
        // the test would count into a destroyed object.
        platform::setSoundHook([this](const std::string&) { ++chimes; });
        // COM3 is linked to the simulator and the simulator is started before the window exists,
        // so the name already leads to the pseudo-terminal when openPort() runs.
        sim.linkAs(portDir().toStdString(), "COM3");
        sim.start();
        w = createWindow();
        openPort();
    }
    ~RegFixture()
    {
        ClosePort();
        platform::setSoundHook(nullptr);
    }
    // Returns false when the button is still disabled after 3 seconds, so callers wrap it in
    // QVERIFY. The wait runs the event loop, which lets the window handle the received line
    // meanwhile.
    bool announce()
    {
        sim.announce();
        return QTest::qWaitFor([this] { return w->btnWrite->isEnabled(); }, 3000);
    }
    // Rows 1 to 70 get their own number as text, for example "C05" in row 5. Row 7 stays empty on
    // purpose, to cover the value sent for an empty cell. keyLines() states what this table must
    // produce, so the two change together.
    void fillTable()
    {
        for (int r = 1; r <= 70; ++r)
            w->SetCell(1, r, r == 7 ? QString() : QStringLiteral("C%1").arg(r, 2, 10, QLatin1Char('0')));
    }
    // Runs the registration with "Yes" to its question; returns the boxes seen after it.
    std::vector<SeenBox> run(ModalResponder& boxes)
    {
        // The answer is queued before the click because click() does not return while the question
        // is up: the whole run, boxes included, happens inside that call.
        boxes.answer(QMessageBox::Yes);
        w->btnWrite->click();
        return boxes.seen();
    }
};

// The lines expected for rows 1 to upTo of fillTable(). One arg() call replaces both %1, so row 35
// gives "KC:35,C35"; the empty row 7 gives 0xFF. A run that stops at a key is compared with a
// shorter list.
QStringList keyLines(int upTo)
{
    QStringList lines;
    for (int r = 1; r <= upTo; ++r)
        lines << (r == 7 ? QStringLiteral("KC:07,0xFF") : QStringLiteral("KC:%1,C%1").arg(r, 2, 10, QLatin1Char('0')));
    return lines;
}

// The commands without their line ends, decoded from CP932 so that they compare as readable
// strings. Tests about exact bytes or delimiters use frames() instead, since decoding could hide a
// difference.
QStringList payloads(const modulesim::ModuleSim& sim)
{
    QStringList out;
    for (const std::string& p : sim.payloads())
        out << platform::fromCp932(QByteArray::fromStdString(p));
    return out;
}

}  // namespace

// Each test builds its own RegFixture, so the window, the simulator and the chime count start
// afresh. Qt Test runs a function once for each row of the _data function that bears its name.
class TestRegistration : public QObject {
    Q_OBJECT

private slots:
    // The application name is set once for all tests because the box about a bad ID is expected to
    // carry it as its title.
    void initTestCase() { QApplication::setApplicationName(QString::fromLatin1(kAppTitle)); }
    void announcementEnablesWithOneChime();
    void replyCheck();
    void namesAreFoundAfterNoiseBytes_data();
    void namesAreFoundAfterNoiseBytes();
    void headerModes_data();
    void headerModes();
    void conversationIsByteExact();
    void cellBytesFromAFileGoOutAsRead();
    void nakAtRow35StopsThere();
    void cursorShowsTheRowWaitedFor();
    void silentModuleFailsAfterTheWaits_data();
    void silentModuleFailsAfterTheWaits();
    void answeringNoSendsNothing();
    void mode1IdThatIsNoIntegerStopsBeforeSending();
    void closingHandshake_data();
    void closingHandshake();
    void secondClickDuringARunIsIgnored();
    void closingDuringARunStopsItCleanly();
    void portLostDuringARunFailsCalmly();
    void hangUpEndsTheWaitAtOnce_data();
    void hangUpEndsTheWaitAtOnce();
    void recordComesBeforeTheRemovalBox();
    void closingHandshakeEndsWhenThePortGoes();
    void signalWhileABoxIsUpAnswersItAndCloses_data();
    void signalWhileABoxIsUpAnswersItAndCloses();
};

void TestRegistration::announcementEnablesWithOneChime()
{
    RegFixture f;
    QVERIFY(!f.w->btnWrite->isEnabled());
    QVERIFY(f.announce());
    QCOMPARE(f.chimes, 1);
    // The focus is only required when the window is active; a display that never activates the
    // window must not fail the test.
    QTRY_VERIFY(f.w->btnWrite->hasFocus() || !f.w->isActiveWindow());
    QCOMPARE(f.w->HeaderMode, 0);  // the announcement changes nothing else
}

void TestRegistration::replyCheck()
{
    RegFixture f;
    f.sim.sendLine("KX-QB KX-LINK8");
    QTRY_VERIFY(f.w->btnWrite->isEnabled());
    // One line that holds both names rings twice, although the button is enabled once.
    QCOMPARE(f.chimes, 2);
    f.sim.sendLine("KX-LINK8 again");
    // Nothing visible changes on this line, so the monitor's line count is what shows that it has
    // been handled. Without this wait the checks below could pass before the line had arrived.
    QTRY_COMPARE(f.w->MonitorLineCount(), 2);
    QCOMPARE(f.chimes, 2);  // already enabled: nothing changes
    QVERIFY(f.w->btnWrite->isEnabled());
    f.sim.sendLine("kx-link8 quit");  // searches are case-sensitive
    QTRY_COMPARE(f.w->MonitorLineCount(), 3);
    QVERIFY(f.w->btnWrite->isEnabled());
    f.sim.sendLine("Quit");
    QTRY_VERIFY(!f.w->btnWrite->isEnabled());
    QCOMPARE(f.chimes, 2);  // disabling makes no sound
}

void TestRegistration::namesAreFoundAfterNoiseBytes_data()
{
    // Line glitches in the CP932 lead-byte range right before a name: decoded, the byte and the
    // name's first letter make one character.
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("E0 KX-LINK8") << QByteArray("\xE0") << QByteArray("KX-LINK8");
    QTest::newRow("F0 KX-LINK8") << QByteArray("\xF0") << QByteArray("KX-LINK8");
    QTest::newRow("F8 KX-QB") << QByteArray("\xF8") << QByteArray("KX-QB");
    QTest::newRow("FC KX-QB") << QByteArray("\xFC") << QByteArray("KX-QB");
    QTest::newRow("81 KX-LINK8") << QByteArray("\x81") << QByteArray("KX-LINK8");
}

// "K" (0x4B) and "Q" (0x51) are valid second bytes in CP932, so E0 4B decodes to one character and
// the text would read "X-LINK8" after it. The names, and "Quit" too, must therefore be found in
// spite of the decoding.
void TestRegistration::namesAreFoundAfterNoiseBytes()
{
    QFETCH(QByteArray, noise);
    QFETCH(QByteArray, name);
    RegFixture f;
    f.sim.sendLine((noise + name + " MODE").toStdString());
    QTRY_VERIFY(f.w->btnWrite->isEnabled());
    QCOMPARE(f.chimes, 1);
    f.sim.sendLine((noise + "Quit").toStdString());
    QTRY_VERIFY(!f.w->btnWrite->isEnabled());
}

// mk and id are typed in; mkAfter and idAfter are what the fields show after the run, padded or
// cut; header lists the commands expected before the key codes. Mode 2 sends MK and ID when the
// box is ticked and a CUSTOM line when it is not.
void TestRegistration::headerModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("mk");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("mkAfter");
    QTest::addColumn<QString>("idAfter");
    QTest::addColumn<QStringList>("header");
    QTest::newRow("mode 0") << 0 << false << "12" << "34" << "12" << "34" << QStringList{};
    // MK is filled up on the right, 75 to 7500, but the ID on the left, 12 to 0012. The ID is read
    // as decimal and sent as two hex bytes, low byte first: 12 is 0x000C, hence 0C00.
    QTest::newRow("MK 75, ID 12") << 2 << true << "75" << "12" << "7500" << "0012"
                                  << QStringList{"MK:7500", "ID:0C00"};
    // 1234 is 0x04D2, which goes out low byte first as D204.
    QTest::newRow("ID 1234") << 2 << true << "0075" << "1234" << "0075" << "1234"
                             << QStringList{"MK:0075", "ID:D204"};
    // The zeros go between the sign and the digit, so the field stays a number: -001 is -1, or
    // FFFF in 16 bits.
    QTest::newRow("ID -1") << 2 << true << "0075" << "-1" << "0075" << "-001" << QStringList{"MK:0075", "ID:FFFF"};
    // Both fields are cut to their first four characters, so the ID sent is 1234 and not 12345.
    QTest::newRow("ID of 5 digits") << 2 << true << "12345" << "12345" << "1234" << "1234"
                                    << QStringList{"MK:1234", "ID:D204"};
    QTest::newRow("empty MK and ID") << 2 << true << "" << "" << "0000" << "0000"
                                     << QStringList{"MK:0000", "ID:0000"};
    // The blanks around the custom code are dropped. The ID plays no part here, so its field keeps
    // "99" without padding.
    QTest::newRow("custom trimmed") << 2 << false << " 12AB " << "99" << "12AB" << "99"
                                    << QStringList{"CUSTOM:12AB"};
    // Two characters are not padded as an MK would be: the field and the command both take 8341
    // instead.
    QTest::newRow("custom too short") << 2 << false << "12" << "" << "8341" << "" << QStringList{"CUSTOM:8341"};
    // In mode 1 the ID is filled up on the right, unlike in mode 2: 12 becomes 1200, which is
    // 0x04B0 and goes out as B004.
    QTest::newRow("mode 1 ID 12") << 1 << true << "" << "12" << "" << "1200" << QStringList{"ID:B004"};
}

void TestRegistration::headerModes()
{
    QFETCH(int, mode);
    QFETCH(bool, ticked);
    QFETCH(QString, mk);
    QFETCH(QString, id);
    QFETCH(QString, mkAfter);
    QFETCH(QString, idAfter);
    QFETCH(QStringList, header);
    RegFixture f;
    f.sim.setCheckMode(true);
    QVERIFY(f.announce());
    f.fillTable();
    f.w->HeaderMode = mode;
    f.w->ckID->setChecked(ticked);
    f.w->ApplyHeaderMode();
    // The tick is set again after ApplyHeaderMode() so that the row's value holds for the run,
    // whatever applying the mode did to the box. The two texts are entered after it for the same
    // reason.
    if (mode == 2)
        f.w->ckID->setChecked(ticked);
    f.w->edtMkCode->setText(mk);
    f.w->edtIdCode->setText(id);
    ModalResponder boxes;
    const std::vector<SeenBox> seen = f.run(boxes);
    QCOMPARE(int(seen.size()), 2);
    QCOMPARE(seen[0].text, QStringLiteral("登録を実行します。"));
    QCOMPARE(seen[0].title, QStringLiteral("登録"));
    QCOMPARE(seen[0].icon, QMessageBox::Warning);
    QCOMPARE(seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(seen[1].text, kSuccess);
    QCOMPARE(seen[1].title, QStringLiteral("確認"));
    QCOMPARE(seen[1].icon, QMessageBox::Warning);
    QCOMPARE(f.w->edtMkCode->text(), mkAfter);
    QCOMPARE(f.w->edtIdCode->text(), idAfter);
    // 71 is the 70 key codes and the final "Quit". With MK and ID in front the module has to
    // receive 73 commands.
    QVERIFY(f.sim.waitForCommands(int(header.size()) + 71, 3000));
    QCOMPARE(payloads(f.sim), header + keyLines(70) + QStringList{"Quit"});
    QVERIFY(f.sim.rejected().empty());
    // A completed run puts the cursor back on the first row; a refused one leaves it on the row
    // that failed.
    QCOMPARE(f.w->Row(), 1);
    QTRY_VERIFY(!f.w->btnWrite->isEnabled());  // the module's "Quit" line
}

void TestRegistration::conversationIsByteExact()
{
    RegFixture f;
    QVERIFY(f.announce());
    f.fillTable();
    f.w->SetCell(1, 3, QStringLiteral("ｱ, b"));  // a cell goes out unchanged, CP932, comma and all
    f.w->HeaderMode = 2;
    f.w->ApplyHeaderMode();
    f.w->ckID->setChecked(true);
    f.w->edtMkCode->setText(QStringLiteral("0075"));
    f.w->edtIdCode->setText(QStringLiteral("12"));
    ModalResponder boxes;
    QElapsedTimer t;
    t.start();
    f.run(boxes);
    // For information only. The time depends on the machine, so it is not checked.
    qInfo("72 commands and the success box against the instant module: %lld ms", t.elapsed());
    QVERIFY(f.sim.waitForCommands(73, 3000));
    const std::vector<modulesim::Bytes> frames = f.sim.frames();
    QCOMPARE(int(frames.size()), 73);
    // Builds the expected bytes from a QByteArray, which takes a plain literal up to its
    // terminating zero.
    auto asBytes = [](const QByteArray& b) { return modulesim::Bytes(b.begin(), b.end()); };
    QCOMPARE(frames[0], asBytes("MK:0075\r\n"));
    QCOMPARE(frames[1], asBytes("ID:0C00\r\n"));
    // Two header commands come first, so key r is frame r + 1: key 3 is frame 4, key 7 frame 8 and
    // key 70 frame 71. B1 is the single CP932 byte of the half-width letter in the cell.
    QCOMPARE(frames[4], asBytes(QByteArray("KC:03,\xB1, b\r\n")));
    QCOMPARE(frames[8], asBytes("KC:07,0xFF\r\n"));
    QCOMPARE(frames[71], asBytes("KC:70,C70\r\n"));
    QCOMPARE(frames[72], asBytes("Quit\r\n"));
}

void TestRegistration::cellBytesFromAFileGoOutAsRead()
{
    // Bytes CP932 does not decode, the Windows single bytes and a second spelling of a
    // character, read from a data file, reach the module unchanged.
    RegFixture f;
    QVERIFY(f.announce());
    // The last byte, 81, is a CP932 lead byte and stands right before the comma that ends the cell
    // in the file. A reader that paired the two would lose the separator.
    const QByteArray odd("\x85\x40\x80\xA0\xFD\xFE\xFF\xED\x40\x81");
    // The CUSTOM line selects mode 2 on loading, and its code holds undecodable bytes as well, so
    // the header field is put to the same test as the cells.
    QByteArray file("CUSTOM:\x85\x40\xA0\xFD\r\n");
    for (int r = 1; r <= 70; ++r)
        file += "KC:" + QByteArray::number(r).rightJustified(2, '0') + ',' + (r == 2 ? odd : QByteArray("x")) + ",\r\n";
    const QString path = f.dir.filePath(QStringLiteral("odd.Csv"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    // Closing flushes the buffered bytes; LoadKeyFile() opens the file by its path and has to find
    // it complete.
    out.close();
    f.w->LoadKeyFile(path);
    QCOMPARE(f.w->HeaderMode, 2);
    ModalResponder boxes;
    f.run(boxes);
    QVERIFY(f.sim.waitForCommands(72, 5000));
    const std::vector<modulesim::Bytes> frames = f.sim.frames();
    auto asBytes = [](const QByteArray& b) { return modulesim::Bytes(b.begin(), b.end()); };
    QCOMPARE(frames[0], asBytes("CUSTOM:\x85\x40\xA0\xFD\r\n"));
    // Frame 0 is the CUSTOM line and frame 1 key 1, so key 2 is frame 2. The comma that follows
    // the cell in the file is not part of what is sent.
    QCOMPARE(frames[2], asBytes("KC:02," + odd + "\r\n"));
}

void TestRegistration::nakAtRow35StopsThere()
{
    RegFixture f;
    QVERIFY(f.announce());
    f.fillTable();
    f.sim.setNakAt({35});
    ModalResponder boxes;
    const std::vector<SeenBox> seen = f.run(boxes);
    QCOMPARE(int(seen.size()), 2);
    QCOMPARE(seen[1].text, kFailure);
    QCOMPARE(seen[1].title, QStringLiteral("確認"));
    QCOMPARE(f.w->Row(), 35);
    // Leaves time for a command that should not come. Only then does the comparison show that
    // neither key 36 nor "Quit" follows the refusal.
    QTest::qWait(100);
    QCOMPARE(payloads(f.sim), keyLines(35));
    QVERIFY(f.w->btnWrite->isEnabled());  // a failed run can be started again
}

void TestRegistration::cursorShowsTheRowWaitedFor()
{
    // Rows follow at most once per display frame; while the module keeps the run waiting on
    // key 40, the cursor must still come to rest on row 40 and never on an older row.
    RegFixture f;
    QVERIFY(f.announce());
    f.fillTable();
    // No header is sent in mode 0, so the 40th command is key 40. Its missing answer holds the run
    // for the length of one wait, during which the timer below can look at the cursor.
    f.sim.setSilentAt({40});
    QList<int> rowsDuringWait;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        // Samples count only once the module has received command 40. The cursor may still be
        // catching up then, so the first samples may show an earlier row; they must not go
        // backwards or pass 40, and the last one must be 40.
        if (f.sim.commandCount() == 40)
            rowsDuringWait << f.w->Row();
    });
    look.start();
    ModalResponder boxes;
    const std::vector<SeenBox> seen = f.run(boxes);
    look.stop();
    QCOMPARE(int(seen.size()), 2);
    QCOMPARE(seen[1].text, kFailure);
    QVERIFY(!rowsDuringWait.isEmpty());
    QCOMPARE(rowsDuringWait.last(), 40);
    for (int i = 1; i < rowsDuringWait.size(); ++i)
        QVERIFY2(rowsDuringWait[i - 1] <= rowsDuringWait[i] && rowsDuringWait[i] <= 40,
                 qPrintable(QString::number(rowsDuringWait[i])));
    QCOMPARE(f.w->Row(), 40);
}

// expectMs is the sum of the waits a run goes through before it gives up. Mode 2 with an ID takes
// 2000 because silence after the MK code does not end the run: the ID is waited for as well.
void TestRegistration::silentModuleFailsAfterTheWaits_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<int>("expectMs");
    QTest::newRow("mode 2 with ID: MK and ID waits") << 2 << true << 2000;
    QTest::newRow("custom: pause and wait") << 2 << false << 1500;
    QTest::newRow("mode 1") << 1 << true << 1000;
    QTest::newRow("mode 0: first key") << 0 << false << 1000;
}

void TestRegistration::silentModuleFailsAfterTheWaits()
{
    QFETCH(int, mode);
    QFETCH(bool, ticked);
    QFETCH(int, expectMs);
    RegFixture f;
    QVERIFY(f.announce());
    // Silence starts only after the announcement, without which the button would stay disabled and
    // the click would do nothing.
    f.sim.setSilent(true);
    f.w->HeaderMode = mode;
    f.w->ApplyHeaderMode();
    f.w->ckID->setChecked(ticked);
    f.w->edtIdCode->setText(QStringLiteral("12"));
    ModalResponder boxes;
    QElapsedTimer t;
    t.start();
    const std::vector<SeenBox> seen = f.run(boxes);
    const qint64 elapsed = t.elapsed();
    QCOMPARE(int(seen.size()), 2);
    QCOMPARE(seen[1].text, kFailure);
    // The lower bound allows 50 ms for timer inaccuracy, the upper one is generous for slow
    // machines: 1500 accepts 1450 up to but not including 4500.
    QVERIFY2(elapsed >= expectMs - 50 && elapsed < expectMs * 3, qPrintable(QString::number(elapsed)));
}

void TestRegistration::answeringNoSendsNothing()
{
    RegFixture f;
    QVERIFY(f.announce());
    f.w->HeaderMode = 2;
    f.w->ApplyHeaderMode();
    f.w->ckID->setChecked(true);
    f.w->edtMkCode->setText(QStringLiteral("75"));
    f.w->edtIdCode->setText(QStringLiteral("12"));
    ModalResponder boxes;
    boxes.answer(QMessageBox::No);
    f.w->btnWrite->click();
    QCOMPARE(int(boxes.seen().size()), 1);
    QTest::qWait(100);
    QCOMPARE(f.sim.commandCount(), 0);
    // The fields still hold what was typed. After a Yes they would read 7500 and 0012, so this
    // shows that the padding waits for the answer.
    QCOMPARE(f.w->edtMkCode->text(), QStringLiteral("75"));
    QCOMPARE(f.w->edtIdCode->text(), QStringLiteral("12"));
}

void TestRegistration::mode1IdThatIsNoIntegerStopsBeforeSending()
{
    RegFixture f;
    QVERIFY(f.announce());
    f.w->HeaderMode = 1;
    f.w->ApplyHeaderMode();
    f.w->edtIdCode->setText(QStringLiteral("ab"));
    ModalResponder boxes;
    const std::vector<SeenBox> seen = f.run(boxes);
    QCOMPARE(int(seen.size()), 2);
    // The ID is padded before it is checked, so "ab" appears as "ab00" both in the message and in
    // the field. This box takes the place of the usual failure box.
    QCOMPARE(seen[1].text, QStringLiteral("'ab00' は整数ではありません"));
    QCOMPARE(seen[1].title, QString::fromLatin1(kAppTitle));
    QCOMPARE(f.w->edtIdCode->text(), QStringLiteral("ab00"));
    QTest::qWait(100);
    QCOMPARE(f.sim.commandCount(), 0);
    // Leaving the run early has to clear the running state too, or the next click would be taken
    // for one during a run.
    QVERIFY(!f.w->RegistrationRunning());
}

void TestRegistration::closingHandshake_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("enabled") << true << false << QStringList{"Q"};
    QTest::newRow("enabled, no answer") << true << true << QStringList{"Q"};
    QTest::newRow("disabled") << false << false << QStringList{};
}

// Closing sends "Q" only when the button is enabled, that is, while the module is in registration
// mode. Without an answer the window waits about a second and then closes all the same.
void TestRegistration::closingHandshake()
{
    QFETCH(bool, enabled);
    QFETCH(bool, silent);
    QFETCH(QStringList, sent);
    RegFixture f;
    // The port is closed while its delimiters change and opened again with them. The simulator
    // gets the same pair, since it has to recognise where a command begins and ends.
    ClosePort();
    RS232C.SendHead = "STX";
    RS232C.SendDlmt = "ETX";
    f.sim.setCommandFormat("STX", "ETX");
    QVERIFY(OpenPort(true));
    if (enabled)
        QVERIFY(f.announce());
    f.sim.setSilent(silent);
    QElapsedTimer t;
    t.start();
    f.w->close();
    const qint64 elapsed = t.elapsed();
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(QFile::exists(f.iniPath()));
    QTest::qWait(100);
    QCOMPARE(payloads(f.sim), sent);
    // STX and ETX are names in the settings but single bytes on the line: 02, "Q", 03.
    if (!sent.isEmpty())
        QCOMPARE(f.sim.frames()[0], (modulesim::Bytes{0x02, 'Q', 0x03}));
    // The lower bound shows that the answer was really waited for, the upper one that the wait
    // ends by itself.
    if (silent)
        QVERIFY2(elapsed >= 950 && elapsed < 3000, qPrintable(QString::number(elapsed)));
}

void TestRegistration::secondClickDuringARunIsIgnored()
{
    RegFixture f;
    QVERIFY(f.announce());
    f.fillTable();
    f.sim.setReplyDelayMs(5);
    ModalResponder boxes;
    // With 5 ms for each reply, 70 keys take at least 350 ms, so a click after 150 ms falls within
    // the run.
    QTimer::singleShot(150, f.w, [&f] { f.w->btnWrite->click(); });
    const std::vector<SeenBox> seen = f.run(boxes);
    QCOMPARE(int(seen.size()), 2);  // one question, one outcome
    QCOMPARE(seen[1].text, kSuccess);
    QVERIFY(f.sim.waitForCommands(71, 3000));
    QTest::qWait(100);
    QCOMPARE(payloads(f.sim), keyLines(70) + QStringList{"Quit"});
}

void TestRegistration::closingDuringARunStopsItCleanly()
{
    RegFixture f;
    f.w->show();
    QVERIFY(f.announce());
    f.fillTable();
    f.sim.setReplyDelayMs(10);
    ModalResponder boxes;
    // At 10 ms for each reply the keys alone need 700 ms, so the window is closed well before the
    // last one.
    QTimer::singleShot(200, f.w, [&f] { f.w->close(); });
    const std::vector<SeenBox> seen = f.run(boxes);
    QTRY_VERIFY(!f.w->isVisible());
    QCOMPARE(int(seen.size()), 1);  // the question only: no outcome box for a stopped run
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(!RS232C.RecvRunning);
    QVERIFY(QFile::exists(f.iniPath()));
    QTest::qWait(100);
    const QStringList sent = payloads(f.sim);
    // At least one key code and the "Q" have gone out, but fewer than the 71 commands of a
    // complete run.
    QVERIFY(sent.size() > 1 && sent.size() < 71);
    QCOMPARE(sent.last(), QStringLiteral("Q"));  // the closing handshake, once, and no "Quit"
    QCOMPARE(sent.count(QStringLiteral("Q")), 1);
    QVERIFY(!sent.contains(QStringLiteral("Quit")));
}

void TestRegistration::portLostDuringARunFailsCalmly()
{
    RegFixture f;
    QVERIFY(f.announce());
    f.fillTable();
    f.sim.setHangUpAt(10);  // the cable is pulled at the tenth key code
    ModalResponder boxes;
    const std::vector<SeenBox> seen = f.run(boxes);
    // The boxes are looked up by text and not by position, because this test is about which ones
    // appear. Their order is checked in hangUpEndsTheWaitAtOnce().
    QStringList texts;
    for (const SeenBox& b : seen)
        texts << b.text;
    QVERIFY2(texts.contains(QStringLiteral("COM3 が閉じられました。\n通信設定をやり直して下さい。")),
             qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY(texts.contains(kFailure));
    QVERIFY(!texts.contains(kSuccess));
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(!RS232C.RecvRunning);
    QCOMPARE(f.w->StatusText(0), QStringLiteral("COM3:OFF"));
    QCOMPARE(f.sim.commandCount(), 10);
    QVERIFY(!f.w->RegistrationRunning());
}

void TestRegistration::hangUpEndsTheWaitAtOnce_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("hangUpAt");
    QTest::addColumn<QString>("outcome");
    // In mode 2 the MK code is command 1 and the ID command 2, and both are logged as the header.
    // In mode 0 the first command is already key 1.
    QTest::newRow("at the MK code") << 2 << 1 << "port lost at the header";
    QTest::newRow("at the ID") << 2 << 2 << "port lost at the header";
    QTest::newRow("at the first key") << 0 << 1 << "port lost at key 1";
    QTest::newRow("at key 10") << 0 << 10 << "port lost at key 10";
}

// The module hangs up on receiving a command: the removal box follows at once, and the run ends
// with the failure box right after it instead of waiting out its acknowledgement waits.
void TestRegistration::hangUpEndsTheWaitAtOnce()
{
    QFETCH(int, mode);
    QFETCH(int, hangUpAt);
    QFETCH(QString, outcome);
    RegFixture f;
    QVERIFY(f.announce());
    f.fillTable();
    f.w->HeaderMode = mode;
    f.w->ApplyHeaderMode();
    f.w->ckID->setChecked(true);
    f.w->edtIdCode->setText(QStringLiteral("12"));
    f.sim.setHangUpAt(hangUpAt);
    ModalResponder boxes;
    QElapsedTimer t;
    // The clock starts at the Yes, so that the time taken to show the question does not count.
    // Each handler deals with one box, in the order they appear.
    boxes.handle([&t](QWidget* box) {
        t.start();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
    });
    QList<qint64> shownAt;
    const auto ok = [&](QWidget* box) {
        shownAt << t.elapsed();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    };
    boxes.handle(ok);
    boxes.handle(ok);
    f.w->btnWrite->click();
    QCOMPARE(int(boxes.seen().size()), 3);
    QCOMPARE(boxes.seen()[1].text, QStringLiteral("COM3 が閉じられました。\n通信設定をやり直して下さい。"));
    QCOMPARE(boxes.seen()[2].text, kFailure);
    const QString when = QStringLiteral("removal box at %1 ms, failure box at %2 ms after the Yes")
                             .arg(shownAt[0])
                             .arg(shownAt[1]);
    qInfo("%s", qPrintable(when));
    // One wait for an acknowledgement lasts about 1000 ms, so a run that sat it out after the port
    // had gone could not stay below 700.
    QVERIFY2(shownAt[1] < 700, qPrintable(when));
    QCOMPARE(f.sim.commandCount(), hangUpAt);
    // The line is written by the log's own thread: it is in a moment after the run.
    const auto logged = [&] {
        QFile log(f.logPath());
        // The commas on both sides make the outcome match as a whole field; without them "port
        // lost at key 1" would also be found in a line about key 10. Until the file exists, open()
        // fails and the poll goes on.
        return log.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(log.readAll()).contains(QLatin1Char(',') + outcome + QLatin1Char(','));
    };
    QVERIFY2(QTest::qWaitFor(logged, 5000), qPrintable(outcome));
    QCOMPARE(f.w->StatusText(0), QStringLiteral("COM3:OFF"));
}

// The module goes at key 10 and the user takes a while to answer the removal box: the run's
// log line is on disk while that box is up, and its duration is the run's, not the user's.
void TestRegistration::recordComesBeforeTheRemovalBox()
{
    RegFixture f;
    QVERIFY(f.announce());
    f.fillTable();
    f.sim.setHangUpAt(10);
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    QList<QStringList> recordsWhileUp;
    boxes.handle([&](QWidget* box) {
        // Written by the log's own thread, while the box is up (not after its answer).
        (void)QTest::qWaitFor([&] { return !reglog::readRecords(f.logPath()).isEmpty(); }, 2000);
        recordsWhileUp = reglog::readRecords(f.logPath());
        // Holding the box for 600 ms makes the difference measurable: a duration that included the
        // user's reading time could not be under the 600 checked below.
        QTest::qWait(600);  // the user reads the box
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    boxes.answer(QMessageBox::Ok);
    f.w->btnWrite->click();
    QCOMPARE(int(boxes.seen().size()), 3);
    QCOMPARE(boxes.seen()[1].text, QStringLiteral("COM3 が閉じられました。\n通信設定をやり直して下さい。"));
    QCOMPARE(boxes.seen()[2].text, kFailure);
    // The count is checked before the record is indexed. Field 6 of a record is the outcome and
    // field 7 the duration in milliseconds.
    QCOMPARE(recordsWhileUp.size(), 1);
    QCOMPARE(recordsWhileUp[0].value(6), QStringLiteral("port lost at key 10"));
    const int duration = recordsWhileUp[0].value(7).toInt();
    QVERIFY2(duration < 600, qPrintable(QString::number(duration)));
    QCOMPARE(reglog::readRecords(f.logPath()).size(), 1);  // written once
}

// Quit with the module in registration mode: the module is pulled out as "Q" goes. The wait for
// its acknowledgement ends with the port, and no box asks to redo the link settings.
void TestRegistration::closingHandshakeEndsWhenThePortGoes()
{
    RegFixture f;
    f.w->show();
    QVERIFY(f.announce());
    // The handshake is the first command of this test, so the simulator hangs up on receiving the
    // "Q".
    f.sim.setHangUpAt(1);
    ModalResponder boxes;
    QElapsedTimer t;
    t.start();
    f.w->close();
    const qint64 took = t.elapsed();
    QVERIFY(!f.w->isVisible());
    QCOMPARE(payloads(f.sim), QStringList{"Q"});
    // Well under the roughly 1000 ms that an unanswered "Q" costs, so the wait was cut short by
    // the loss of the port.
    QVERIFY2(took < 700, qPrintable(QString::number(took)));
    // A removal box that came late would be shown from the event loop; it gets its chance before
    // the list is checked.
    QTest::qWait(100);
    QVERIFY(boxes.seen().empty());
}

void TestRegistration::signalWhileABoxIsUpAnswersItAndCloses_data()
{
    QTest::addColumn<QString>("box");  // the box up when the signal comes
    QTest::addColumn<int>("signo");
    QTest::addColumn<QStringList>("lastSent");
    QTest::addColumn<int>("sentCount");
    // No to the question: nothing of the run; the module is still in registration mode: "Q".
    QTest::newRow("question, SIGTERM") << "登録を実行します。" << int(SIGTERM) << QStringList{"Q"} << 1;
    // OK to the completion box: "Quit" as ever; the module's answer to it ends registration
    // mode, so no closing handshake follows.
    QTest::newRow("completion, SIGHUP") << kSuccess << int(SIGHUP) << QStringList{"KC:70,C70", "Quit"} << 71;
    QTest::newRow("completion, SIGTERM")
        << kSuccess << int(SIGTERM) << QStringList{"KC:70,C70", "Quit"} << 71;
    // 35 key codes have gone out by the time key 35 is refused, and the closing "Q" makes 36. The
    // button is still enabled after a failure, so the handshake takes place.
    QTest::newRow("failure, SIGINT") << kFailure << int(SIGINT) << QStringList{"KC:35,C35", "Q"} << 36;
    // The port has gone: nothing can be sent.
    QTest::newRow("removal, SIGTERM")
        << "COM3 が閉じられました。\n通信設定をやり直して下さい。" << int(SIGTERM) << QStringList{} << 0;
}

void TestRegistration::signalWhileABoxIsUpAnswersItAndCloses()
{
    QFETCH(QString, box);
    QFETCH(int, signo);
    QFETCH(QStringList, lastSent);
    QFETCH(int, sentCount);
    RegFixture f;
    f.w->show();
    QVERIFY(f.announce());
    f.fillTable();
    // The refusal at key 35 leads to the failure box. Only the completion rows need all 70 keys
    // accepted; in the question and removal rows no key is ever sent.
    f.sim.setNakAt({35});
    if (box == kSuccess)
        f.sim.setNakAt({});
    // Must exist before the signal is raised, whose default action would end the test program.
    // Declared after the fixture, it is destroyed before the window it calls.
    platform::CloseOnSignals closer([&f] { f.w->CloseOnSignal(); });
    ModalResponder boxes;
    bool raised = false;
    // Each box is answered Yes or OK, but the one under test: the signal comes instead.
    const auto answer = [&](QWidget* widget) {
        auto* shown = static_cast<QMessageBox*>(widget);
        if (shown->text() == box) {
            raised = true;
            ::raise(signo);
            // Left up, the box would hold the test for ever.
            QTimer::singleShot(3000, shown, [shown] {
                QTest::qFail("the signal left the box up", __FILE__, __LINE__);
                shown->reject();
            });
        } else {
            // Only the question has a Yes button; for the other boxes button() returns null and OK
            // is pressed.
            shown->button(shown->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)->click();
        }
    };
    // No row shows more than three boxes; handlers that are left over do no harm.
    for (int i = 0; i < 3; ++i)
        boxes.handle(answer);
    // The removal box needs no run: the port is lost while the window is idle. The other boxes are
    // reached by starting a registration.
    if (box.startsWith(QStringLiteral("COM3")))
        f.sim.hangUp();
    else
        f.w->btnWrite->click();
    QTRY_VERIFY(raised);
    QTRY_VERIFY_WITH_TIMEOUT(!f.w->isVisible(), 5000);
    QVERIFY(!RS232C.PortOpen);
    QVERIFY(QFile::exists(f.iniPath()));  // closed as Quit closes: the settings saved
    QVERIFY(!QApplication::activeModalWidget());
    QTest::qWait(100);
    const QStringList sent = payloads(f.sim);
    QCOMPARE(sent.size(), sentCount);
    // Only the end of the conversation is compared, as sentCount already fixes its length. With
    // nothing sent, both sides are empty lists.
    QCOMPARE(sent.mid(sent.size() - lastSent.size()), lastSent);
}

QTEST_MAIN(TestRegistration)
#include "tst_registration.moc"
