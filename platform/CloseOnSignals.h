#pragma once
// Lets SIGTERM, SIGINT and SIGHUP (a logout, kill, Ctrl+C in the terminal) close a window the
// way its close box does, so its closing work runs, instead of ending the program on the spot.
// The handler only writes a byte into a pipe; the window is closed from the event loop. After
// the first signal the default actions are back, so a second one ends the program at once.

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace platform {

class CloseOnSignals : public QObject {
public:
    // One at a time. window must outlive this object.
    explicit CloseOnSignals(QWidget* window);
    ~CloseOnSignals() override;  // the default actions are back

    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    void onSignal();

    QWidget* m_window;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace platform
