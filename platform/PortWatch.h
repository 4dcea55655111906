#pragma once
// Waits for a serial port that has gone to come back, and reopens it through the caller. What
// counts as coming back: a udev "add" of a tty whose node or one of whose links (by-id, by-path)
// is a path the port name goes through; an entry of the port-link folder for the name appearing
// or being replaced; the node a link or name points at appearing in its folder (inotify). All of
// it arrives as events on the object's thread: nothing wakes the program while nothing happens.
// A port that exists but will not open yet (another program such as ModemManager or a terminal
// program holding it, a node whose permissions udev has not set) is tried again, less and less
// often down to once every few seconds, for as long as the watch runs.
//
// A pseudo-terminal never comes back by its number: when it goes, the next program that opens
// one may get the same /dev/pts/N. So a pseudo-terminal counts as the port only when the last
// link on the way to it was made for it; a link left behind by a simulated module that has gone
// waits until it is made anew. Devices that come back by their node (ttyUSB, ttyACM, by-id
// links) are opened when the node returns.

#include <QObject>
#include <QStringList>

#include "Failure.h"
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
    Denied,  // this user may not open it: said at once, then the next event (a new group or
             // mode, a plug-in that a udev rule grants) is waited for
};

// A try and, when it did not open, why in words for the user. Without words the watch says
// what it sees itself ("no such device", "in use by picocom (pid 4242)", "would not open yet").
struct OpenResult {
    OpenResult(OpenAttempt a, Failure w = {}) : attempt(a), why(std::move(w)) {}
    OpenAttempt attempt;
    Failure why;
};

// Which node a descriptor has open: device, inode and change time (a node made anew under the
// same name differs in its change time). All 0 for -1 or a descriptor fstat() refuses.
struct NodeIdentity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t ctimeNs = 0;
    bool operator==(const NodeIdentity&) const = default;
};
NodeIdentity nodeIdentity(int fd);

// What a failed SerialPort::open means for the watch: a device that is not there (or is no
// serial port, a console, a stale link) is waited for; one that this user may not open is
// denied; one that is there but refused otherwise (in use, anything else) is busy. The words are
// the error's own, except for a port in use by someone the watch can name itself.
OpenResult failedOpenAttempt(const SerialError& error);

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
    using TryOpen = std::function<OpenResult()>;
    explicit PortWatch(TryOpen tryOpen, QObject* parent = nullptr);
    ~PortWatch() override;

    // Starts watching for windowsName. lost is the node of the port that went (nodeIdentity()
    // of its descriptor before it was closed): while the name leads to that very node, the port
    // has not come back (a pseudo-terminal's node outlives its hang-up while anyone holds it),
    // and another pseudo-terminal under its number is someone else's unless the link to it is
    // newer. Tries once right away (from the event loop), in case the port is already back.
    void watch(const std::string& windowsName, const NodeIdentity& lost = {});
    void stop();
    bool watching() const { return m_armed; }
    // While paused nothing is tried; resuming tries once.
    void setPaused(bool paused);
    // The waits between tries of a port that is there but busy, in ms: each busy try waits the
    // next one, and the last repeats for as long as the watch runs. Default 500, 1000, 2000, 4000.
    void setRetryDelays(std::vector<int> delaysMs);
    // How often the port is looked at while a folder on its way cannot be watched (it is
    // missing with its parent, or closed to this user); default 2000 ms.
    void setSlowLookMs(int ms);

    // A tty that udev has added (DeviceNotices::deviceAdded).
    void deviceAdded(const QString& devnode, const QStringList& devlinks);

signals:
    void reopened();
    // Still waiting, and why, in words for the user: "no such device", "in use by picocom (pid
    // 4242)", "/dev/pts/4 is another program's pseudo-terminal now …". Given after a look at
    // the port whenever the reason differs from the one given last since watch().
    void waiting(const QString& reason);

private:
    void attempt();
    void rest(const QString& reason);
    void tell(const QString& reason);
    void noteLink(const std::vector<std::string>& chain);
    void rebuildWatches();
    void readInotify();

    TryOpen m_tryOpen;
    bool m_armed = false;
    bool m_paused = false;
    std::string m_name;
    std::vector<std::string> m_chain;
    NodeIdentity m_lost;
    int m_inotify = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::vector<int> m_watches;
    std::vector<std::string> m_watchedNames;  // basenames the watches look for, any folder
    QTimer* m_retry = nullptr;
    QTimer* m_slowLook = nullptr;  // runs while a watch could not be set
    std::vector<int> m_retryDelays{500, 1000, 2000, 4000};
    size_t m_retryStep = 0;
    QString m_reason;          // the reason last given by waiting()
    NodeIdentity m_link;       // the last link on the way to the port, as last noted
    NodeIdentity m_linkedPty;  // the pseudo-terminal that link was made for; all 0 when none
};

}  // namespace platform
