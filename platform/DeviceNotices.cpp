// Device-removal notices from udev, read on the object's thread through a QSocketNotifier, and
// notices posted by other threads through an eventfd watched the same way. Without udev (no
// permission for the netlink socket, a container) the object still works: it just hears
// nothing from the system, and postRemoval() remains the way in.

#include "DeviceNotices.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <cstdint>
#include <cstring>
#include <libudev.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

DeviceNotices::DeviceNotices(QObject* parent) : QObject(parent)
{
    m_postFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_postFd >= 0) {
        m_postNotifier = new QSocketNotifier(m_postFd, QSocketNotifier::Read, this);
        connect(m_postNotifier, &QSocketNotifier::activated, this, &DeviceNotices::readPosted);
    }

    m_udev = udev_new();
    if (!m_udev)
        return;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        return;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        return;
    }
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceNotices::readUdev);
}

DeviceNotices::~DeviceNotices()
{
    delete m_notifier;  // before the monitor's socket goes
    m_notifier = nullptr;
    delete m_postNotifier;
    m_postNotifier = nullptr;
    if (m_postFd >= 0)
        ::close(m_postFd);
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void DeviceNotices::postRemoval()
{
    if (m_postFd >= 0) {
        const uint64_t one = 1;
        if (::write(m_postFd, &one, sizeof one) == sizeof one)
            return;
    }
    // No eventfd (or its counter is full): Qt's queue does the same job.
    QMetaObject::invokeMethod(
        this, [this] { emit deviceRemoved(); }, Qt::QueuedConnection);
}

void DeviceNotices::readPosted()
{
    uint64_t count = 0;
    if (::read(m_postFd, &count, sizeof count) != sizeof count)
        return;
    for (uint64_t i = 0; i < count; ++i)
        emit deviceRemoved();
}

void DeviceNotices::readUdev()
{
    // The monitor's socket is non-blocking: take every event that is there.
    while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(dev);
        const bool removed = action && std::strcmp(action, "remove") == 0;
        const bool added = action && std::strcmp(action, "add") == 0;
        QString devnode;
        QStringList devlinks;
        if (added) {
            if (const char* node = udev_device_get_devnode(dev))
                devnode = QString::fromLocal8Bit(node);
            for (udev_list_entry* e = udev_device_get_devlinks_list_entry(dev); e; e = udev_list_entry_get_next(e))
                devlinks << QString::fromLocal8Bit(udev_list_entry_get_name(e));
        }
        udev_device_unref(dev);
        if (removed)
            emit deviceRemoved();
        if (added && !devnode.isEmpty())
            emit deviceAdded(devnode, devlinks);
    }
}

}  // namespace platform
