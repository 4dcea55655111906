#pragma once
// Unit D_Com, a port's comings and goings, the same for both front ends: a device notice runs
// the removal check (CheckPortRemoval); a port it closed is watched, and opened again without a
// box once it comes back, unless a registration run still owns the link (then once the run has
// ended) or the front end has ended the watch. ComEvents hears PortReopened. Each front end
// owns one; its notices are where receive threads post a hang-up (RemovalNotices).

#include <QObject>

namespace platform {
class DeviceNotices;
class PortWatch;
struct OpenResult;
}  // namespace platform

class TComWatch : public QObject {
public:
    explicit TComWatch(QObject* parent = nullptr);
    ~TComWatch() override;

    platform::DeviceNotices* Notices() const { return m_notices; }
    platform::PortWatch* Watcher() const { return m_watch; }
    // The front end's first open: OpenPort(true), and a port that does not open (not there
    // yet, busy, refused) is watched from then on exactly as one that was lost, so a module
    // plugged in after the start is opened without a box. True when the port is open.
    bool OpenFirst();
    // Closing: nothing is watched or opened from now on.
    void End();

private:
    void removalNotice();
    platform::OpenResult ReopenPort();

    platform::DeviceNotices* m_notices = nullptr;
    platform::PortWatch* m_watch = nullptr;
    bool m_ended = false;
};
