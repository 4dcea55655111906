// Device-removal notices from udev, read on the object's thread through a QSocketNotifier.
// Without udev (no permission for the netlink socket, a container) the object still works:
// it just hears nothing from the system, and postRemoval() remains the way in.

#include "DeviceNotices.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>

namespace platform {

DeviceNotices::DeviceNotices(QObject* parent) : QObject(parent)
{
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
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void DeviceNotices::postRemoval()
{
    QMetaObject::invokeMethod(this, [this] { emit deviceRemoved(); }, Qt::QueuedConnection);
}

void DeviceNotices::readUdev()
{
    // The monitor's socket is non-blocking: take every event that is there.
    while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(dev);
        const bool removed = action && std::strcmp(action, "remove") == 0;
        udev_device_unref(dev);
        if (removed)
            emit deviceRemoved();
    }
}

}  // namespace platform
