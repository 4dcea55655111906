// A termination signal closes the window through its close event, once; afterwards, and once
// the object is gone, the signals have their default actions again.

#include "CloseOnSignals.h"

#include <QCloseEvent>
#include <QTest>
#include <QWidget>

#include <csignal>

namespace {

class CountingWindow : public QWidget {
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closes;
        QWidget::closeEvent(event);
    }
};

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
    void signalClosesTheWindow_data();
    void signalClosesTheWindow();
    void destructionRestoresTheDefaults();
};

void TstCloseOnSignals::signalClosesTheWindow_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TstCloseOnSignals::signalClosesTheWindow()
{
    QFETCH(int, signo);
    CountingWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    platform::CloseOnSignals closer(&window);
    QVERIFY(!isDefault(signo));
    QCOMPARE(::raise(signo), 0);
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(window.closes, 1);
    // A second signal would end the program: the defaults are back.
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        QVERIFY(isDefault(s));
}

void TstCloseOnSignals::destructionRestoresTheDefaults()
{
    QWidget window;
    {
        platform::CloseOnSignals closer(&window);
        QVERIFY(!isDefault(SIGTERM));
    }
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        QVERIFY(isDefault(s));
}

QTEST_MAIN(TstCloseOnSignals)
#include "tst_closeonsignals.moc"
