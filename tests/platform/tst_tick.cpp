// The tick counter: real milliseconds, and unsigned differences that survive the wrap at 2^32.

#include "Tick.h"

#include <QElapsedTimer>
#include <QTest>

class TstTick : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { platform::setTickOffsetForTests(0); }

    void countsMilliseconds()
    {
        QElapsedTimer timer;
        timer.start();
        const uint32_t start = platform::tickCount();
        QTest::qWait(120);
        const uint32_t ticks = platform::tickCount() - start;
        const qint64 real = timer.elapsed();
        QVERIFY2(ticks >= 100, qPrintable(QString::number(ticks)));
        // Same order of magnitude as the real clock (a loaded machine may stretch both).
        QVERIFY2(qint64(ticks) <= real + 20, qPrintable(QString("%1 vs %2").arg(ticks).arg(real)));
    }

    void wrapsAtTwoToThe32()
    {
        // Put the counter 60 ms before the wrap and watch it pass.
        const uint32_t now = platform::tickCount();
        platform::setTickOffsetForTests(uint32_t(0xFFFFFFFFu - 60u) - now);
        const uint32_t before = platform::tickCount();
        QVERIFY(before > 0xFFFFFF00u);
        uint32_t after = before;
        QElapsedTimer guard;
        guard.start();
        while (after >= before && guard.elapsed() < 5000) {
            QTest::qWait(20);
            after = platform::tickCount();
        }
        QVERIFY2(after < before, "the counter did not wrap");
        QVERIFY(after < 5000u);
        const uint32_t elapsed = after - before;  // the unsigned difference the programs rely on
        QVERIFY2(elapsed >= 60 && elapsed < 5000, qPrintable(QString::number(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TstTick)
#include "tst_tick.moc"
