// Device-removal notices: a notice posted from any thread arrives on the object's thread,
// once per post, never synchronously; and the object copes without udev.

#include "DeviceNotices.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <thread>
#include <vector>

// Each test posts notices and waits for them through the event loop of the test thread. The
// handlers run there, so the lists and counters they fill need no lock. A test that expects an
// arrival polls for up to five seconds, because posting only queues the notice.
class TstDeviceNotices : public QObject {
    Q_OBJECT
private slots:
    void postFromOtherThreadsArrivesOnOwnThread()
    {
        platform::DeviceNotices notices;
        std::vector<QThread*> seenOn;
        connect(&notices, &platform::DeviceNotices::deviceRemoved, this,
                [&seenOn] { seenOn.push_back(QThread::currentThread()); });

        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i)
            posters.emplace_back([&notices] { notices.postRemoval(); });
        // All posters finish before the wait begins, so the four notices are already posted when
        // the event loop starts handing them out.
        for (auto& t : posters)
            t.join();
        QTRY_COMPARE_WITH_TIMEOUT(int(seenOn.size()), 4, 5000);
        for (QThread* t : seenOn)
            QCOMPARE(t, QThread::currentThread());
    }

    void postIsQueuedNotDirect()
    {
        platform::DeviceNotices notices;
        QSignalSpy spy(&notices, &platform::DeviceNotices::deviceRemoved);
        notices.postRemoval();
        QCOMPARE(spy.count(), 0);  // the poster never runs the handlers itself
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    }

    void destroyedWithNoticePending()
    {
        auto* notices = new platform::DeviceNotices;
        int arrived = 0;
        connect(notices, &platform::DeviceNotices::deviceRemoved, this, [&arrived] { ++arrived; });
        notices->postRemoval();
        // The notice is still queued at this point, as no event loop has run since the post.
        // processEvents then gives a leftover one its chance to reach the handler.
        delete notices;
        QCoreApplication::processEvents();
        QCOMPARE(arrived, 0);
    }

    void udevIsOptional()
    {
        platform::DeviceNotices notices;
        // The answer is logged and not checked, so the test passes with or without udev.
        qInfo("listening to udev: %s", notices.listeningToUdev() ? "yes" : "no");
        QSignalSpy spy(&notices, &platform::DeviceNotices::deviceRemoved);
        notices.postRemoval();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    }
};

QTEST_GUILESS_MAIN(TstDeviceNotices)
#include "tst_devicenotices.moc"
