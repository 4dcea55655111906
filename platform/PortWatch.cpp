// The watch for a port coming back: the chain of paths behind a port name, inotify watches on
// the folders of those paths, udev "add" events matched against them, the retries of a port that
// is there but busy, and the test of whether a pseudo-terminal is the one its link was made for.

#include "PortWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PortNames.h"
#include "PortUse.h"

namespace platform {

namespace {

constexpr int kMaxLinks = 8;

std::string dirName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target of the symbolic link at path, made absolute; empty when path is no link.
std::string linkTarget(const std::string& path)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string target(buffer, size_t(n));
    if (target[0] != '/')
        target = dirName(path) + "/" + target;
    // udev names nodes and links without "..": "/dev/serial/by-id/../../ttyACM0" is /dev/ttyACM0.
    return std::filesystem::path(target).lexically_normal().string();
}

std::string stripDevicePrefix(const std::string& name)
{
    static const std::string prefix = "\\\\.\\";
    return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

NodeIdentity identity(const struct stat& st)
{
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), changeTimeNs(st)};
}

// The last symbolic link of a port's chain of paths, as lstat() sees it.
bool lastLink(const std::vector<std::string>& chain, struct stat& link)
{
    for (auto path = chain.rbegin(); path != chain.rend(); ++path) {
        if (::lstat(path->c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return true;
    }
    return false;
}

NodeIdentity lastLinkIdentity(const std::vector<std::string>& chain)
{
    struct stat link {};
    return lastLink(chain, link) ? identity(link) : NodeIdentity{};
}

bool isPtyNode(const struct stat& st)
{
    return S_ISCHR(st.st_mode) && isPtySlave(st.st_rdev);
}

// True when the pseudo-terminal `pty` can be the one that `link` (null when none) was made for,
// given the node of the port that was lost.
bool madeForLink(const struct stat& pty, const struct stat* link, const NodeIdentity& lost)
{
    // The lost port's number under another pseudo-terminal: the number has been handed out anew.
    const bool numberReused = lost.ino != 0 && uint64_t(pty.st_dev) == lost.dev &&
                              uint64_t(pty.st_ino) == lost.ino && identity(pty) != lost;
    if (!link)
        return !numberReused;
    // A link is made to a pseudo-terminal that exists; one made after the link is someone else's.
    if (numberReused)
        return changeTimeNs(pty) <= changeTimeNs(*link);
    return !ptyMadeAfterLink(changeTimeNs(pty), changeTimeNs(*link));
}

// Who keeps the device from us, or `otherwise` when nobody is seen to.
QString usedOr(const std::string& device, const QString& otherwise)
{
    const std::string user = describePortUse(device);
    return user.empty() ? otherwise : QString::fromStdString(user);
}

}  // namespace

NodeIdentity nodeIdentity(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return identity(st);
}

OpenResult failedOpenAttempt(const SerialError& error)
{
    switch (error.reason) {
    case PortRefusal::InUse:
        // Someone the watch can see holds it: the watch names them, as it does between tries.
        if (!error.exclusiveFlag || error.holderPid != 0)
            return OpenAttempt::Busy;
        return {OpenAttempt::Busy, portFailure(error)};
    case PortRefusal::CannotOpen:
        return {OpenAttempt::Busy, portFailure(error)};
    case PortRefusal::PermissionDenied:
        return {OpenAttempt::Denied, portFailure(error)};
    case PortRefusal::NoDevice:
    case PortRefusal::None:
        return OpenAttempt::Absent;
    default:  // no serial port, a console, a stale link, a port-link folder that cannot be read
        return {OpenAttempt::Absent, portFailure(error)};
    }
}

std::vector<std::string> portPathChain(const std::string& windowsName)
{
    std::vector<std::string> chain;
    const std::string device = resolvePortDevice(windowsName);
    if (device.empty())
        return chain;
    const std::string name = stripDevicePrefix(windowsName);
    struct stat st {};
    if (name.find('/') == std::string::npos) {
        // A name without a slash that stands for a device is COMn in any case; the link folder
        // holds the upper-case spelling, so that is the entry to watch.
        const std::string entry = portLinkDir() + "/COM" + name.substr(3);
        chain.push_back(entry);
        if (::lstat(entry.c_str(), &st) != 0)
            chain.push_back(device);  // no entry: the name's own device, until one appears
    } else {
        chain.push_back(name);
    }
    while (int(chain.size()) < kMaxLinks) {
        const std::string target = linkTarget(chain.back());
        if (target.empty() || std::find(chain.begin(), chain.end(), target) != chain.end())
            break;
        chain.push_back(target);
    }
    return chain;
}

bool addedDeviceIsPort(const std::vector<std::string>& chain, const std::string& devnode,
                       const QStringList& devlinks)
{
    for (const std::string& path : chain) {
        if (!devnode.empty() && path == devnode)
            return true;
        if (devlinks.contains(QString::fromStdString(path)))
            return true;
    }
    return false;
}

PortWatch::PortWatch(TryOpen tryOpen, QObject* parent) : QObject(parent), m_tryOpen(std::move(tryOpen))
{
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &PortWatch::attempt);
    m_slowLook = new QTimer(this);
    m_slowLook->setInterval(2000);
    connect(m_slowLook, &QTimer::timeout, this, [this] {
        if (!m_armed)
            return;
        rebuildWatches();
        attempt();
    });
}

PortWatch::~PortWatch()
{
    stop();
}

void PortWatch::watch(const std::string& windowsName, const NodeIdentity& lost)
{
    m_name = windowsName;
    m_lost = lost;
    m_armed = true;
    m_retryStep = 0;
    m_reason.clear();
    noteLink(portPathChain(windowsName));
    if (m_inotify < 0) {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0) {
            m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &PortWatch::readInotify);
        }
    }
    rebuildWatches();
    QMetaObject::invokeMethod(this, &PortWatch::attempt, Qt::QueuedConnection);
}

void PortWatch::setSlowLookMs(int ms)
{
    m_slowLook->setInterval(ms);
}

void PortWatch::stop()
{
    m_armed = false;
    m_retry->stop();
    m_slowLook->stop();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_inotify >= 0)
        ::close(m_inotify);  // drops every watch with it
    m_inotify = -1;
    m_watches.clear();
    m_watchedNames.clear();
}

void PortWatch::setPaused(bool paused)
{
    m_paused = paused;
    if (paused)
        m_retry->stop();
    else if (m_armed)
        QMetaObject::invokeMethod(this, &PortWatch::attempt, Qt::QueuedConnection);
}

void PortWatch::setRetryDelays(std::vector<int> delaysMs)
{
    if (!delaysMs.empty())
        m_retryDelays = std::move(delaysMs);
}

void PortWatch::deviceAdded(const QString& devnode, const QStringList& devlinks)
{
    if (!m_armed)
        return;
    rebuildWatches();
    if (addedDeviceIsPort(m_chain, devnode.toStdString(), devlinks))
        attempt();
}

void PortWatch::rebuildWatches()
{
    m_chain = portPathChain(m_name);
    if (lastLinkIdentity(m_chain) != m_link)
        noteLink(m_chain);
    if (m_inotify < 0)
        return;
    // Watches already set stay (adding one again gives the same descriptor): removing them here
    // would bring IN_IGNORED events, which mean that a folder went.
    m_watchedNames.clear();
    // Each path's folder for the path, and that folder's parent for the folder.
    constexpr uint32_t kEvents =
        IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    bool allSet = true;
    for (const std::string& path : m_chain) {
        const std::string folder = dirName(path);
        for (const std::string& watched : {path, folder}) {
            if (watched == "/")
                continue;
            const int wd = ::inotify_add_watch(m_inotify, dirName(watched).c_str(), kEvents);
            if (wd < 0)
                allSet = false;
            else if (std::find(m_watches.begin(), m_watches.end(), wd) == m_watches.end())
                m_watches.push_back(wd);
            m_watchedNames.push_back(baseName(watched));
        }
    }
    if (allSet)
        m_slowLook->stop();
    else if (!m_slowLook->isActive())
        m_slowLook->start();
}

void PortWatch::readInotify()
{
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A watched folder itself went, moved or changed its mode: the watches are rebuilt.
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                relevant = true;
            else if (event->len == 0 && (event->mask & IN_ATTRIB))
                relevant = true;
            if (event->len > 0) {
                const std::string name(event->name);
                if (std::find(m_watchedNames.begin(), m_watchedNames.end(), name) != m_watchedNames.end())
                    relevant = true;
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (!relevant || !m_armed)
        return;
    rebuildWatches();  // a new link may point somewhere else
    attempt();
}

void PortWatch::noteLink(const std::vector<std::string>& chain)
{
    struct stat link {};
    const bool linked = lastLink(chain, link);
    m_link = linked ? identity(link) : NodeIdentity{};
    struct stat node {};
    const std::string device = resolvePortDevice(m_name);
    const bool there = !device.empty() && ::stat(device.c_str(), &node) == 0;
    m_linkedPty = there && isPtyNode(node) && madeForLink(node, linked ? &link : nullptr, m_lost)
                      ? identity(node)
                      : NodeIdentity{};
}

void PortWatch::attempt()
{
    if (!m_armed || m_paused)
        return;
    const PortResolution resolved = resolvePort(m_name);
    if (resolved.failure.failed())
        return rest(QString::fromStdString(resolved.failure.words));
    const std::string& device = resolved.device;
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) != 0)
        return rest(QStringLiteral("no such device"));
    if (m_lost.ino != 0 && identity(st) == m_lost)
        return rest(QStringLiteral("not back yet"));
    // What the link was made for is decided when the link changes; a decision taken on a view
    // torn between two changes (the link read before a rename, its target after) is taken
    // again here on what is there now, by the same rule.
    if (isPtyNode(st) && identity(st) != m_linkedPty)
        noteLink(portPathChain(m_name));
    if (isPtyNode(st) && identity(st) != m_linkedPty) {
        return rest(QString::fromStdString(device) +
                    QStringLiteral(
                        " is another program's pseudo-terminal now; waiting for the port to be linked anew"));
    }
    // One look at the other processes serves the open and, when it is refused, the reason.
    std::optional<ScopedPortUseScan> portUse;
    if (S_ISCHR(st.st_mode))
        portUse.emplace();
    const OpenResult result = m_tryOpen();
    const auto words = [&](const QString& otherwise) {
        return result.why.words.empty() ? usedOr(device, otherwise)
                                        : QString::fromStdString(result.why.words);
    };
    switch (result.attempt) {
    case OpenAttempt::Opened:
        stop();
        emit reopened();
        return;
    case OpenAttempt::Busy:
        tell(words(QStringLiteral("would not open yet")));
        m_retry->start(m_retryDelays[std::min(m_retryStep, m_retryDelays.size() - 1)]);
        ++m_retryStep;
        return;
    case OpenAttempt::Denied:  // a new mode or group shows as an attribute event, a udev rule as an add
    case OpenAttempt::Absent:  // also the console, which is waited for like a missing port
        return rest(words(QStringLiteral("no such device")));
    }
}

void PortWatch::rest(const QString& reason)
{
    m_retry->stop();
    m_retryStep = 0;
    tell(reason);
}

void PortWatch::tell(const QString& reason)
{
    if (reason == m_reason)
        return;
    m_reason = reason;
    emit waiting(reason);
}

}  // namespace platform
