// See CloseOnSignals.h.

#include "CloseOnSignals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_writeEnd{-1};  // read inside the handler, which may run on any thread

void restoreDefaults()
{
    for (int s : kSignals)
        std::signal(s, SIG_DFL);
}

extern "C" void onTerminationSignal(int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    if (const int fd = g_writeEnd.load(); fd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
}

}  // namespace

CloseOnSignals::CloseOnSignals(std::function<void()> onSignal, Repeat repeat)
    : m_onSignal(std::move(onSignal)), m_repeat(repeat)
{
    // Non-blocking at both ends: a full pipe cannot hold up the handler, and readSignals can drain
    // until read fails. Without a pipe the signals keep their present actions.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Set before the handlers are installed, so the first signal caught finds the pipe.
    g_writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CloseOnSignals::readSignals);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

CloseOnSignals::~CloseOnSignals()
{
    restoreDefaults();
    g_writeEnd = -1;
    // The notifier goes while its descriptor is still open.
    delete m_notifier;
    for (int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

void CloseOnSignals::readSignals()
{
    char bytes[16];
    int count = 0;
    for (ssize_t n; (n = ::read(m_pipe[0], bytes, sizeof bytes)) > 0;)
        count += int(n);
    if (count == 0)
        return;  // woken without a signal: the one-shot is not spent
    // The default actions return before the callback runs, so a further signal ends the program
    // even while the callback is busy. Three bytes already waiting give one call here, but three
    // with EverySignal.
    if (m_repeat == Repeat::DefaultsAfterFirst) {
        m_notifier->setEnabled(false);
        restoreDefaults();
        count = std::min(count, 1);
    }
    for (int i = 0; i < count; ++i)
        m_onSignal();
}

}  // namespace platform
