// Where the main window and its send box are at the first show, before anything is resized:
// the window centred on the screen with the height rule applied to its outer frame, and the
// send box inside the monitor bar.

#include <QComboBox>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "KeyregFixture.h"

class TestPlacement : public QObject {
    Q_OBJECT

private slots:
    void sendBoxFitsAtTheFirstShow();
    void windowStartsCentredWithItsOuterHeight();
};

void TestPlacement::sendBoxFitsAtTheFirstShow()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->HeaderMode = 2;
    w->ApplyHeaderMode();
    QVERIFY(f.showQuietly());
    QCOMPARE(w->pnlMonitor->width(), w->centralWidget()->width());
    QCOMPARE(w->cmbSend->x(), 203);
    QCOMPARE(w->cmbSend->x() + w->cmbSend->width(), w->pnlMonitor->width() - 4);
}

void TestPlacement::windowStartsCentredWithItsOuterHeight()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QRect outer = w->frameGeometry();
    // the platform gives a frame, so that outer and inner size differ
    QVERIFY(w->windowHandle()->frameMargins().top() + w->windowHandle()->frameMargins().bottom() > 0);
    QCOMPARE(outer.height(), screen->geometry().height() - 100);
    const QRect area = screen->availableGeometry();
    QVERIFY2(std::abs(outer.center().x() - area.center().x()) <= 1, qPrintable(QString::number(outer.x())));
    QVERIFY2(std::abs(outer.center().y() - area.center().y()) <= 1, qPrintable(QString::number(outer.y())));
    QCOMPARE(w->width(), 354);
}

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
