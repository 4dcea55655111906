// The standard error report: exceptions escaping a guarded handler or an event handler are
// shown in a modal box (title as caption, error icon, OK) and the program goes on.

#include "AppError.h"
#include "ModalResponder.h"

#include <QEvent>
#include <QTest>
#include <QTimer>
#include <stdexcept>

// QTest passes column values through QVariant, so the handler type must be a known metatype before
// addColumn and QFETCH use it.
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// Receiver that throws on one user event and counts the next type, so a test can tell whether
// delivery goes on after an exception.
class Thrower : public QObject {
public:
    int handled = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw platform::AppError(QString::fromUtf8("'ab00' は整数ではありません"));
        if (e->type() == QEvent::Type(QEvent::User + 1)) {
            ++handled;
            return true;
        }
        // Other events keep their normal QObject handling.
        return QObject::event(e);
    }
};

const char* kTitle = "キー登録";

}  // namespace

class TstAppError : public QObject {
    Q_OBJECT
private slots:
    // Runs before the other tests; the boxes are expected to carry this name as their caption.
    void initTestCase() { QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kTitle)); }

    void guardedShowsTheError_data()
    {
        QTest::addColumn<std::function<void()>>("handler");
        QTest::addColumn<QString>("text");
        QTest::newRow("AppError") << std::function<void()>([] {
            throw platform::AppError(QString::fromUtf8("'ab00' は整数ではありません"));
        }) << QString::fromUtf8("'ab00' は整数ではありません");
        QTest::newRow("std::exception as UTF-8")
            << std::function<void()>([] { throw std::runtime_error("画像を読み込めません"); })
            << QString::fromUtf8("画像を読み込めません");
        // An int is no std::exception and has no message to show, yet the box must still appear.
        QTest::newRow("anything else") << std::function<void()>([] { throw 42; }) << QString();
    }
    void guardedShowsTheError()
    {
        QFETCH(std::function<void()>, handler);
        QFETCH(QString, text);
        // Must exist before guarded is called: the box is modal, so the call returns only after
        // the responder has answered it.
        ModalResponder responder;
        bool after = false;
        platform::guarded(handler);
        after = true;  // the program goes on once the box is answered
        QVERIFY(after);
        // Checked before front() is used: a failing QCOMPARE leaves the test, so front() is not
        // called on an empty list.
        QCOMPARE(int(responder.seen().size()), 1);
        const SeenBox& box = responder.seen().front();
        QCOMPARE(box.className, QString("QMessageBox"));
        QCOMPARE(box.title, QString::fromUtf8(kTitle));
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void guardedWithoutExceptionShowsNothing()
    {
        ModalResponder responder;
        int ran = 0;
        platform::guarded([&ran] { ++ran; });
        QCOMPARE(ran, 1);
        QTest::qWait(30);  // three responder ticks
        QVERIFY(responder.seen().empty());
    }

    void notifyCatchesEventHandlers()
    {
        ModalResponder responder;
        Thrower obj;
        QEvent boom(QEvent::User);
        // sendEvent delivers within the call, so the box has been shown and answered by the time
        // it returns. The posted events below need a running event loop.
        QCoreApplication::sendEvent(&obj, &boom);
        QCOMPARE(int(responder.seen().size()), 1);
        QCOMPARE(responder.seen().front().text, QString::fromUtf8("'ab00' は整数ではありません"));

        // A posted event and a timer slot that throw, then the loop keeps delivering.
        QCoreApplication::postEvent(&obj, new QEvent(QEvent::User));
        // This exception comes from a timer's slot and not from Thrower::event, which covers a
        // second way into the handler.
        QTimer::singleShot(0, &obj, [] { throw std::runtime_error("timer"); });
        QCoreApplication::postEvent(&obj, new QEvent(QEvent::Type(QEvent::User + 1)));
        // The count includes the box from sendEvent: one from there, one from the posted event and
        // one from the timer.
        QVERIFY(responder.waitForBoxes(3));
        // This event was posted after the throwing one, so its arrival shows that the exceptions
        // did not stop the loop.
        QTRY_COMPARE(obj.handled, 1);
        // The second box can open inside the first one's loop, so their order is not fixed.
        QStringList texts;
        // Collects the texts of all three boxes, to be sorted and compared as a set with repeats.
        for (const SeenBox& b : responder.seen())
            texts << b.text;
        texts.sort();
        QStringList expected{QString::fromUtf8("'ab00' は整数ではありません"),
                             QString::fromUtf8("'ab00' は整数ではありません"), QString("timer")};
        expected.sort();
        QCOMPARE(texts, expected);
    }

    void programFilePath()
    {
        QCOMPARE(platform::programFilePath(), QCoreApplication::applicationFilePath());
        platform::setProgramFilePathForTests("/tmp/x/keyreg");
        QCOMPARE(platform::programFilePath(), QString("/tmp/x/keyreg"));
        // An empty path removes the override, so the application's own path is returned again and
        // later tests are not affected.
        platform::setProgramFilePathForTests(QString());
        QCOMPARE(platform::programFilePath(), QCoreApplication::applicationFilePath());
    }
};

int main(int argc, char** argv)
{
    // Written out in place of a QTEST_MAIN macro because the tests need platform::Application, not
    // a plain Qt application: notifyCatchesEventHandlers relies on exceptions being caught during
    // event delivery. It must exist before qExec runs.
    platform::Application app(argc, argv);
    TstAppError test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apperror.moc"
