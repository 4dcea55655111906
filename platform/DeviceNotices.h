#pragma once
// Device notices: a libudev monitor on subsystem "tty" reports "remove" events (and "add"
// events, for a port that comes back) on the user-interface thread. Pseudo-terminals raise no udev events and CI has no udevd, so anyone
// (any thread) may post a notice with postRemoval(); it arrives on the object's thread, one
// deviceRemoved() per post. Posts go through an eventfd rather than Qt's event queue, so the
// hand-over is a plain write() that thread checkers can follow.

#include <QObject>
#include <QStringList>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace platform {

class DeviceNotices : public QObject {
    Q_OBJECT
public:
    explicit DeviceNotices(QObject* parent = nullptr);
    ~DeviceNotices() override;

    // Thread-safe and lock-free: queues a removal notice to this object's thread. Must not be
    // called once the object's destruction has begun.
    void postRemoval();

    bool listeningToUdev() const { return m_monitor != nullptr; }

signals:
    void deviceRemoved();
    // udev added a tty: its node and its links (by-id, by-path …). Only udev raises it.
    void deviceAdded(const QString& devnode, const QStringList& devlinks);

private:
    void readUdev();
    void readPosted();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    int m_postFd = -1;  // eventfd counting posted notices
    QSocketNotifier* m_postNotifier = nullptr;
};

}  // namespace platform
