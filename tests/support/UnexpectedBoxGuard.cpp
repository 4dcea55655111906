// Linked into every test (not into benchmarks, whose figures its 20 ms look would spoil): a
// test without a ModalResponder expects no box, so one that shows fails the test at once and
// is closed, and the test goes on instead of waiting for an answer that nobody gives.

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "ModalResponder.h"

namespace {

void failOnUnexpectedBoxes()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;  // no widgets, no boxes: nothing to look at
    auto* guard = new QTimer(QCoreApplication::instance());
    guard->setInterval(20);
    QObject::connect(guard, &QTimer::timeout, guard, [] {
        if (ModalResponder::activeCount() > 0 || !QTest::currentTestFunction())
            return;
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        QString what = QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"") +
                       w->windowTitle() + QLatin1Char('"');
        if (auto* box = qobject_cast<QMessageBox*>(w))
            what += QStringLiteral(": ") + box->text();
        QTest::qFail(qPrintable(QStringLiteral("a box the test did not expect: ") + what), __FILE__,
                     __LINE__);
        ModalResponder::closeBox(w);
    });
    guard->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(failOnUnexpectedBoxes)
