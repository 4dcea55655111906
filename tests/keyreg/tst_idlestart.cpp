// What the program sets up so that it sleeps once started: the window icon served as rendered,
// and the shared pixmap cache emptied once, when the first frame is painted and the loop sleeps.

#include <QApplication>
#include <QEventLoop>
#include <QPixmapCache>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "IdleAfterStart.h"
#include "ProgramIcon.h"

namespace {

// Lets the event loop sleep for ms, as the program's loop does when it has nothing to do.
void sleepInLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QPixmap marker()
{
    QPixmap p(4, 4);
    p.fill(Qt::red);
    return p;
}

}  // namespace

class TestIdleStart : public QObject {
    Q_OBJECT
private slots:
    void windowIconSizes_data();
    void windowIconSizes();
    void pixmapCacheEmptiedOnceAfterFirstPaint();
};

void TestIdleStart::windowIconSizes_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("rendered");  // the rendering the pixmap must equal, scaled to asked
    QTest::newRow("16 exact") << 16 << 16;
    QTest::newRow("32 exact") << 32 << 32;
    QTest::newRow("64 exact") << 64 << 64;
    QTest::newRow("24 from 32") << 24 << 32;
    QTest::newRow("128 the largest") << 128 << 64;
}

void TestIdleStart::windowIconSizes()
{
    QFETCH(int, asked);
    QFETCH(int, rendered);
    const QIcon icon = keyreg::programWindowIcon();
    QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}}));
    const QImage got = icon.pixmap(QSize(asked, asked)).toImage().convertToFormat(QImage::Format_ARGB32);
    QPixmap source = QPixmap::fromImage(keyreg::programIcon(rendered));
    if (rendered > asked)
        source = source.scaled(asked, asked, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QImage want = source.toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(got.size(), want.size());
    QCOMPARE(got, want);
    // Not a blank tile: the drawing has opaque and transparent pixels.
    QVERIFY(qAlpha(got.pixel(got.width() / 2, got.height() / 2)) > 0);
    QCOMPARE(qAlpha(got.pixel(0, 0)), 0);
}

void TestIdleStart::pixmapCacheEmptiedOnceAfterFirstPaint()
{
    QPixmapCache::clear();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QPushButton(QStringLiteral("登録実行"), &window));
    window.resize(200, 80);
    keyreg::dropPixmapCacheOnceIdle(&window);
    QVERIFY(QPixmapCache::insert(QStringLiteral("marker"), marker()));
    QPixmap found;

    // Sleeping before anything was painted: the cache is left alone.
    sleepInLoop(30);
    QVERIFY(QPixmapCache::find(QStringLiteral("marker"), &found));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 50 && QPixmapCache::find(QStringLiteral("marker"), &found); ++i)
        sleepInLoop(10);
    QVERIFY(!QPixmapCache::find(QStringLiteral("marker"), &found));

    // Once only: later paints and sleeps keep what the cache holds.
    QVERIFY(QPixmapCache::insert(QStringLiteral("marker"), marker()));
    window.update();
    sleepInLoop(50);
    window.repaint();
    sleepInLoop(50);
    QVERIFY(QPixmapCache::find(QStringLiteral("marker"), &found));
}

QTEST_MAIN(TestIdleStart)
#include "tst_idlestart.moc"
