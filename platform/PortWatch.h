#pragma once
// Waits for a serial port that has gone to come back, and reopens it through the caller. What
// counts as coming back: a udev "add" of a tty whose node or one of whose links (by-id, by-path)
// is a path the port name goes through; an entry of the port-link folder for the name appearing
// or being replaced; the node a link or name points at appearing in its folder (inotify). All of
// it arrives as events on the object's thread: nothing wakes the program while nothing happens.
// A port that exists but will not open yet (another program such as ModemManager probing it, a
// node whose permissions udev has not set) is tried again every 500 ms for up to 30 s.

#include <QObject>
#include <QStringList>

#include "SerialPort.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace platform {

enum class OpenAttempt {
    Opened,  // the port is open: the watch ends
    Busy,    // it exists but would not open now: try again shortly
    Absent,  // not there: wait for the next event
};

// What a failed SerialPort::open means for the watch: a device that is not there (or is no
// serial port) is waited for; one that exists but refused (in use, permissions) is busy.
OpenAttempt failedOpenAttempt(const SerialError& error);

// The paths the port name goes through, in order: for COMn the entry in the port-link folder
// (whether it exists or not), then each symbolic link's target in turn, or, without an entry,
// the device the name stands for. Empty for a name that stands for no device.
std::vector<std::string> portPathChain(const std::string& windowsName);

// True when a tty that udev has just added (its node and its links) is one of chain's paths.
bool addedDeviceIsPort(const std::vector<std::string>& chain, const std::string& devnode,
                       const QStringList& devlinks);

class PortWatch : public QObject {
    Q_OBJECT
public:
    using TryOpen = std::function<OpenAttempt()>;
    explicit PortWatch(TryOpen tryOpen, QObject* parent = nullptr);
    ~PortWatch() override;

    // Starts watching for windowsName. lostDevice is the device the port was open on: while the
    // name still goes through the same entry, a pseudo-terminal of that name is not the port
    // coming back (its number is only being reused) and is not tried. Tries once right away
    // (from the event loop), in case the port is already back.
    void watch(const std::string& windowsName, const std::string& lostDevice);
    void stop();
    bool watching() const { return m_armed; }
    // While paused nothing is tried; resuming tries once.
    void setPaused(bool paused);

    // A tty that udev has added (DeviceNotices::deviceAdded).
    void deviceAdded(const QString& devnode, const QStringList& devlinks);

signals:
    void reopened();

private:
    void attempt();
    void rebuildWatches();
    void readInotify();

    TryOpen m_tryOpen;
    bool m_armed = false;
    bool m_paused = false;
    std::string m_name;
    std::string m_lostDevice;
    std::vector<std::string> m_chain;
    // The identity of the chain's first path at watch(): inode and change time, 0 when missing.
    uint64_t m_firstIno = 0;
    int64_t m_firstCtimeNs = 0;
    int m_inotify = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::vector<int> m_watches;
    std::vector<std::string> m_watchedNames;  // basenames the watches look for, any folder
    QTimer* m_retry = nullptr;
    qint64 m_busySince = -1;  // ms of the monotonic clock when the port was first found busy
};

}  // namespace platform
