// A termination signal reaches the callback from the event loop: once, with the defaults back
// afterwards (the window), or once per signal for as long as the object lives (the command
// line); once the object is gone the signals have their default actions again.

#include "CloseOnSignals.h"

#include <QTest>

#include <csignal>

namespace {

bool isDefault(int signo)
{
    struct sigaction current {};
    ::sigaction(signo, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

}  // namespace

class TstCloseOnSignals : public QObject {
    Q_OBJECT

private slots:
    void firstSignalCallsOnce_data();
    void firstSignalCallsOnce();
    void everySignalIsHeard();
    void destructionRestoresTheDefaults();
};

void TstCloseOnSignals::firstSignalCallsOnce_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TstCloseOnSignals::firstSignalCallsOnce()
{
    QFETCH(int, signo);
    int calls = 0;
    platform::CloseOnSignals closer([&calls] { ++calls; });
    QVERIFY(!isDefault(signo));
    QCOMPARE(::raise(signo), 0);
    QCOMPARE(calls, 0);  // not inside the handler: from the event loop
    QTRY_COMPARE(calls, 1);
    // A second signal would end the program: the defaults are back.
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        QVERIFY(isDefault(s));
}

void TstCloseOnSignals::everySignalIsHeard()
{
    int calls = 0;
    platform::CloseOnSignals closer([&calls] { ++calls; }, platform::CloseOnSignals::Repeat::EverySignal);
    QCOMPARE(::raise(SIGINT), 0);
    QTRY_COMPARE(calls, 1);
    QVERIFY(!isDefault(SIGINT));
    // Two signals before the event loop looks are two calls.
    QCOMPARE(::raise(SIGHUP), 0);
    QCOMPARE(::raise(SIGTERM), 0);
    QTRY_COMPARE(calls, 3);
    QTest::qWait(50);
    QCOMPARE(calls, 3);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        QVERIFY(!isDefault(s));
}

void TstCloseOnSignals::destructionRestoresTheDefaults()
{
    for (auto repeat : {platform::CloseOnSignals::Repeat::DefaultsAfterFirst,
                        platform::CloseOnSignals::Repeat::EverySignal}) {
        {
            platform::CloseOnSignals closer([] {}, repeat);
            QVERIFY(!isDefault(SIGTERM));
        }
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            QVERIFY(isDefault(s));
    }
}

QTEST_MAIN(TstCloseOnSignals)
#include "tst_closeonsignals.moc"
