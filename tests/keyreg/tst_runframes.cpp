// The window's repaints during a run: held to one a display frame, what waits drawn at the end,
// and nothing held outside a run.

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "RunFrames.h"

namespace {

// Counts its paints and remembers the text it drew last.
class Counter : public QWidget {
public:
    using QWidget::QWidget;
    void show(const QString& text)
    {
        m_text = text;
        update();
    }
    int paints = 0;
    QString painted;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        painted = m_text;
        QPainter(this).drawText(rect(), m_text);
    }

private:
    QString m_text;
};

struct Window {
    QWidget top;
    Counter* counter = new Counter(&top);
    Counter* other = new Counter(&top);
    Window()
    {
        auto* layout = new QVBoxLayout(&top);
        layout->addWidget(counter);
        layout->addWidget(other);
        top.resize(200, 100);
        top.show();
    }
};

}  // namespace

class TestRunFrames : public QObject {
    Q_OBJECT
private slots:
    void atMostOnePaintAFrameAndTheLastStateDrawn();
    void heldRepaintGoesAtTheFirstChangeOnceDue();
    void nothingHeldOutsideARun();
};

void TestRunFrames::atMostOnePaintAFrameAndTheLastStateDrawn()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.top));
    QTest::qWait(20);
    runframes::begin(&w.top);
    QVERIFY(runframes::running(&w.top));
    const int before = w.counter->paints;
    const int otherBefore = w.other->paints;
    QElapsedTimer t;
    t.start();
    int changes = 0;
    while (t.elapsed() < 120) {
        w.counter->show(QString::number(++changes));
        if (changes % 3 == 0)
            w.other->show(QString::number(changes));
        QCoreApplication::processEvents();
        QTest::qSleep(1);
    }
    const qint64 elapsed = t.elapsed();
    const int paints = w.counter->paints - before;
    // Each frame paints both widgets in one pass; a frame comes at most every 16 ms, the first
    // one a frame after the start.
    QVERIFY2(paints <= elapsed / 16 + 1,
             qPrintable(
                 QStringLiteral("%1 paints in %2 ms for %3 changes").arg(paints).arg(elapsed).arg(changes)));
    QVERIFY(changes > paints * 2);
    QVERIFY(w.other->paints - otherBefore <= paints + 1);
    runframes::end(&w.top);
    QVERIFY(!runframes::running(&w.top));
    QCOMPARE(w.counter->painted, QString::number(changes));
}

void TestRunFrames::heldRepaintGoesAtTheFirstChangeOnceDue()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.top));
    QTest::qWait(20);
    runframes::begin(&w.top);
    const int before = w.counter->paints;
    w.counter->show(QStringLiteral("first"));
    QCoreApplication::processEvents();  // held, unless this pass came a frame after begin()
    QTest::qSleep(20);                  // the frame is due now, and no event has run
    runframes::changed(&w.top);         // the display work's moment: drawn here, once
    QCOMPARE(w.counter->paints, before + 1);
    QCOMPARE(w.counter->painted, QStringLiteral("first"));

    // Without a change to draw it by, a held repaint still comes, a frame late at most.
    w.counter->show(QStringLiteral("second"));
    QCoreApplication::processEvents();
    QTRY_COMPARE(w.counter->painted, QStringLiteral("second"));
    runframes::end(&w.top);
}

void TestRunFrames::nothingHeldOutsideARun()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.top));
    runframes::end(&w.top);      // without a begin: nothing to do
    runframes::changed(&w.top);  // nor here
    QTest::qWait(20);
    for (int i = 1; i <= 3; ++i) {
        const int before = w.counter->paints;
        w.counter->show(QStringLiteral("shown %1").arg(i));
        QCoreApplication::processEvents();
        QCOMPARE(w.counter->paints, before + 1);
        QCOMPARE(w.counter->painted, QStringLiteral("shown %1").arg(i));
    }
    // After a run the same: the next change paints at the next pass.
    runframes::begin(&w.top);
    runframes::end(&w.top);
    const int before = w.counter->paints;
    w.counter->show(QStringLiteral("after"));
    QCoreApplication::processEvents();
    QCOMPARE(w.counter->paints, before + 1);
    QCOMPARE(w.counter->painted, QStringLiteral("after"));
}

QTEST_MAIN(TestRunFrames)
#include "tst_runframes.moc"
