// The registration procedure with a scripted link and a recording front end: what is sent in
// which order, where the run stops, which outcome it reports and when the front end hears of
// it (the record before any box, "Quit" only after the success message).

#include <QTest>

#include "AppErrorType.h"
#include "Registration.h"

namespace {

// Answers each command from a script and records everything, front-end calls included, in one
// list so that the order shows.
struct Script : comlink::RegistrationLink, comlink::RegistrationFrontEnd {
    // Link and front end write to this one list, so a test can check the order between a command
    // and a box, which two separate lists would lose.
    QStringList events;
    QString noAckFor;  // a command (prefix) that gets no acknowledgement
    QString loseAt;    // the port goes with this command
    QString stopAt;    // a stop is requested while this command waits
    QString timeOutAt;  // this command does not get into the port
    QString loseAfterAck;  // the port goes once this command is acknowledged
    // This flag and the next two are set by the script and not cleared again, so after a loss, a
    // stop or a timeout each later ackWait() fails as well. A test needs a fresh Script for each
    // run.
    bool timedOut = false;
    bool lost = false;
    bool stop = false;
    bool answerYes = true;
    QString mk, id;
    // ackWait() has no argument that names a command, so the script matches its prefixes against
    // the last one sent.
    QString lastSent;
    comlink::RunResult recorded;

    // The command is recorded before the port goes or the write times out, so the command that
    // meets the trouble is included in the counts of sent commands.
    void send(const QByteArray& payload) override
    {
        lastSent = QString::fromLatin1(payload);
        events << QStringLiteral("send ") + lastSent;
        // The check for an empty prefix is needed because startsWith() is true for an empty
        // string; without it an unset field would strike at the first command.
        if (!loseAt.isEmpty() && lastSent.startsWith(loseAt))
            lost = true;
        if (!timeOutAt.isEmpty() && lastSent.startsWith(timeOutAt))
            timedOut = true;
    }
    // The order matters. A stop is raised before the answer is worked out, so it denies the
    // acknowledgement of the same command. The loss from loseAfterAck comes after it, so that
    // command still counts as acknowledged and the next step is the first to find the port gone.
    bool ackWait() override
    {
        if (!stopAt.isEmpty() && lastSent.startsWith(stopAt))
            stop = true;
        const bool acked =
            !stop && !lost && !timedOut && (noAckFor.isEmpty() || !lastSent.startsWith(noAckFor));
        if (!loseAfterAck.isEmpty() && lastSent.startsWith(loseAfterAck))
            lost = true;
        return acked;
    }
    bool writeTimedOut() override { return timedOut; }
    void assumeAcknowledged() override { events << QStringLiteral("assume ack"); }
    // The pause is written down and not waited for, so complete runs of 70 keys take no real time.
    void pauseWithoutEvents(int ms) override { events << QStringLiteral("pause %1").arg(ms); }
    bool stopRequested() override { return stop; }
    bool portLost() override { return lost; }

    bool confirm() override
    {
        events << QStringLiteral("confirm");
        return answerYes;
    }
    QString mkBox() override { return mk; }
    void setMkBox(const QString& t) override { mk = t; }
    QString idBox() override { return id; }
    void setIdBox(const QString& t) override { id = t; }
    void keysStarting() override { events << QStringLiteral("keys"); }
    void showProgress(int key) override { events << QStringLiteral("row %1").arg(key); }
    void keysEnded() override { events << QStringLiteral("keys ended"); }
    // Key 7 has no code, so that each complete run passes through the case of an empty key;
    // successOrder expects it to be sent as 0xFF.
    QString keyCode(int key) override { return key == 7 ? QString() : QStringLiteral("C%1").arg(key); }
    void finished(const comlink::RunResult& r) override
    {
        recorded = r;
        events << QStringLiteral("finished ") + comlink::outcomeText(r);
    }
    void succeeded() override { events << QStringLiteral("success box"); }
    void failed() override { events << QStringLiteral("failure box"); }

    // The entries keep their "send " prefix, so a comparison has to include it, as in "send Quit".
    QStringList sent() const { return events.filter(QRegularExpression(QStringLiteral("^send "))); }
};

}  // namespace

// Each test builds its own Script and passes it to runRegistration twice, once as the link and
// once as the front end. The outcome is then checked in the returned result and in the recorded
// events.
class TestProcedure : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void writeTimeOutEndsTheRun_data();
    void writeTimeOutEndsTheRun();
    void successOrder();
    void portGoneAfterTheLastAcknowledgement_data();
    void portGoneAfterTheLastAcknowledgement();
    void declinedSendsNothing();
    void idThatIsNoIntegerThrowsBeforeSending();
};

// The counts follow from the header. Mode 0 sends none, so success is 70 keys and "Quit", 71 in
// all. Mode 2 with the tick sends MK and ID first, which makes 73. Without the tick, mode 2 sends
// a custom code, and ticked mode 1 sends just the ID. A run that breaks off counts the command it
// broke at, so a refusal at key 35 gives 35.
void TestProcedure::outcomes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("noAckFor");
    QTest::addColumn<QString>("loseAt");
    QTest::addColumn<QString>("stopAt");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("sentCount");  // commands, "Quit" included
    QTest::addColumn<QString>("box");
    QTest::newRow("all acknowledged") << 0 << false << ""
                                      << ""
                                      << ""
                                      << "success" << 71 << "success box";
    QTest::newRow("NAK at key 35") << 0 << false << "KC:35"
                                   << ""
                                   << ""
                                   << "failed at key 35" << 35 << "failure box";
    QTest::newRow("no ack for the ID") << 1 << true << "ID:"
                                       << ""
                                       << ""
                                       << "no acknowledgement of the header" << 1 << "failure box";
    QTest::newRow("no ack for the custom code") << 2 << false << "CUSTOM:"
                                                << ""
                                                << ""
                                                << "no acknowledgement of the header" << 1 << "failure box";
    // The MK code is the one header command here that may go unanswered: the ID, all keys and
    // "Quit" still follow. The two rows before it end after one command.
    QTest::newRow("no ack for MK is no failure") << 2 << true << "MK:"
                                                 << ""
                                                 << ""
                                                 << "success" << 73 << "success box";
    QTest::newRow("port lost at key 10") << 0 << false << ""
                                         << "KC:10"
                                         << ""
                                         << "port lost at key 10" << 10 << "failure box";
    // The ID is not sent into a port that went at the MK code.
    QTest::newRow("port lost at the header") << 2 << true << ""
                                             << "MK:"
                                             << ""
                                             << "port lost at the header" << 1 << "failure box";
    // Key numbers are sent with two digits, so a script prefix for key 5 has to be written KC:05.
    QTest::newRow("stopped at key 5") << 0 << false << ""
                                      << ""
                                      << "KC:05"
                                      << "stopped by closing" << 5 << "";
    QTest::newRow("stopped after MK") << 2 << true << ""
                                      << ""
                                      << "MK:"
                                      << "stopped by closing" << 1 << "";
}

void TestProcedure::outcomes()
{
    QFETCH(int, mode);
    QFETCH(bool, ticked);
    QFETCH(QString, noAckFor);
    QFETCH(QString, loseAt);
    QFETCH(QString, stopAt);
    QFETCH(QString, outcome);
    QFETCH(int, sentCount);
    QFETCH(QString, box);
    Script s;
    s.noAckFor = noAckFor;
    s.loseAt = loseAt;
    s.stopAt = stopAt;
    s.mk = QStringLiteral("0075");
    s.id = QStringLiteral("12");
    const comlink::RunResult r = comlink::runRegistration({mode, ticked}, s, s);
    QCOMPARE(comlink::outcomeText(r), outcome);
    // The front end must be told the same outcome that the caller gets back.
    QCOMPARE(comlink::outcomeText(s.recorded), outcome);
    QCOMPARE(int(s.sent().size()), sentCount);
    QCOMPARE(s.sent().contains(QStringLiteral("send Quit")), outcome == QStringLiteral("success"));
    // The record comes first, then at most one box; a stopped run shows none.
    QCOMPARE(s.events.filter(QStringLiteral("finished ")).size(), 1);
    const qsizetype at = s.events.indexOf(QStringLiteral("finished ") + outcome);
    // Only the events after the record are searched, so a box shown too early would be missing
    // from the list and fail the row. The blank in " box" matches the entries for both boxes.
    QCOMPARE(s.events.mid(at + 1).filter(QStringLiteral(" box")),
             box.isEmpty() ? QStringList{} : QStringList{box});
}

void TestProcedure::writeTimeOutEndsTheRun_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("timeOutAt");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("sentCount");
    // Unlike a missing acknowledgement, an MK code that did not get out ends the run.
    QTest::newRow("MK") << 2 << "MK:" << "write timed out at the header" << 1;
    // The MK code has been acknowledged by then, so two commands are on the list.
    QTest::newRow("ID") << 2 << "ID:" << "write timed out at the header" << 2;
    QTest::newRow("key 10") << 0 << "KC:10" << "write timed out at key 10" << 10;
}

void TestProcedure::writeTimeOutEndsTheRun()
{
    QFETCH(int, mode);
    QFETCH(QString, timeOutAt);
    QFETCH(QString, outcome);
    QFETCH(int, sentCount);
    Script s;
    s.timeOutAt = timeOutAt;
    // The tick is set for the mode 0 row too, and its count of 10 at key 10 shows that the tick
    // adds no header command in that mode.
    const comlink::RunResult r = comlink::runRegistration({mode, true}, s, s);
    QCOMPARE(comlink::outcomeText(r), outcome);
    QCOMPARE(int(s.sent().size()), sentCount);
    QVERIFY(s.events.endsWith(QStringLiteral("failure box")));
}

// Checks the exact sequence at both ends of a run. After a header command comes a pause of 500 ms
// before the keys start, each row is shown before its key is sent, and "Quit" leaves only after
// the success box.
void TestProcedure::successOrder()
{
    Script s;
    // The blanks around the code must be gone both from the command and from the box.
    s.mk = QStringLiteral(" 12AB ");
    const comlink::RunResult r = comlink::runRegistration({2, false}, s, s);
    QCOMPARE(r.header, QList<QByteArray>{"CUSTOM:12AB"});
    QCOMPARE(s.mk, QStringLiteral("12AB"));  // written back as the box would be
    const QStringList head{"confirm", "send CUSTOM:12AB", "pause 500", "keys", "row 1", "send KC:01,C1"};
    QCOMPARE(s.events.mid(0, head.size()), head);
    QVERIFY(s.events.contains(QStringLiteral("send KC:07,0xFF")));
    const QStringList tail{"row 70",           "send KC:70,C70", "keys ended",
                           "finished success", "success box",    "send Quit"};
    QCOMPARE(s.events.mid(s.events.size() - tail.size()), tail);

    // Mode 0 has no header to wait for, so the link is told to assume an acknowledgement and the
    // keys start without the pause.
    Script zero;
    comlink::runRegistration({0, false}, zero, zero);
    QCOMPARE(zero.events.mid(0, 3), (QStringList{"confirm", "assume ack", "keys"}));
}

// The loss strikes just after an acknowledgement. After key 70 nothing but "Quit" is left, so the
// run is still a success; after key 69 one key is outstanding, and the run fails at key 70.
void TestProcedure::portGoneAfterTheLastAcknowledgement_data()
{
    QTest::addColumn<QString>("loseAfterAck");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("quitSent");
    QTest::newRow("after key 70: every key is in") << "KC:70"
                                                   << "success" << false;
    QTest::newRow("after key 69: key 70 is not") << "KC:69"
                                                 << "port lost at key 70" << false;
    QTest::newRow("port stays") << ""
                                << "success" << true;
}

// Every key acknowledged is a success even when the port goes right after the last one; only
// "Quit" is then not sent, and the result says so.
void TestProcedure::portGoneAfterTheLastAcknowledgement()
{
    QFETCH(QString, loseAfterAck);
    QFETCH(QString, outcome);
    QFETCH(bool, quitSent);
    Script s;
    s.loseAfterAck = loseAfterAck;
    const comlink::RunResult r = comlink::runRegistration({0, false}, s, s);
    QCOMPARE(comlink::outcomeText(r), outcome);
    QCOMPARE(r.quitSent, quitSent);
    // The flag in the result is checked against the commands really sent, so it cannot claim a
    // "Quit" that did not go out.
    QCOMPARE(s.sent().contains(QStringLiteral("send Quit")), quitSent);
}

// Answering no ends the run at the question: no command is sent, no record is made through
// finished(), and no box appears. The MK box keeps the text as typed, so it may be rewritten only
// after a yes.
void TestProcedure::declinedSendsNothing()
{
    Script s;
    s.answerYes = false;
    s.mk = QStringLiteral("75");
    const comlink::RunResult r = comlink::runRegistration({2, true}, s, s);
    QCOMPARE(r.outcome, comlink::RunOutcome::Declined);
    QCOMPARE(s.events, QStringList{"confirm"});
    QCOMPARE(s.mk, QStringLiteral("75"));
}

// The ID is filled up to ab00 and written back to its box before it is read as a number, which is
// why both the message and the box show the longer text. The error must come before the first
// command, so that a bad ID leaves the device untouched.
void TestProcedure::idThatIsNoIntegerThrowsBeforeSending()
{
    Script s;
    s.id = QStringLiteral("ab");
    try {
        comlink::runRegistration({1, true}, s, s);
        // Reached only if nothing was thrown; without it a run that accepted the ID would go on to
        // the checks below.
        QFAIL("no error");
    } catch (const platform::AppError& e) {
        QCOMPARE(e.text(), QStringLiteral("'ab00' は整数ではありません"));
    }
    QCOMPARE(s.id, QStringLiteral("ab00"));
    QVERIFY(s.sent().isEmpty());
}

QTEST_MAIN(TestProcedure)
#include "tst_procedure.moc"
