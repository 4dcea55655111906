#pragma once
// Lets SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C in the terminal, a logout or a closed terminal)
// end a program the way its own Quit does, so its closing work runs, instead of ending it on
// the spot. The handler only writes a byte into a pipe; the callback runs from the event loop of
// the thread that made the object. The window closes on the first signal and leaves a second one
// to the default action (the program ends at once); the command line hears every signal (the
// first ends after the module in hand, a second stops at once).

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace platform {

class CloseOnSignals : public QObject {
public:
    enum class Repeat {
        DefaultsAfterFirst,  // onSignal runs once; then the default actions are back
        EverySignal,         // onSignal runs once for every signal, as long as the object lives
    };
    // One at a time. onSignal must stay valid while this object lives.
    explicit CloseOnSignals(std::function<void()> onSignal, Repeat repeat = Repeat::DefaultsAfterFirst);
    ~CloseOnSignals() override;  // the default actions are back

    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    void readSignals();

    std::function<void()> m_onSignal;
    Repeat m_repeat;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace platform
