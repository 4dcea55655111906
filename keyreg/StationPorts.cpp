// A station's port patterns: which entries of a folder are ports, now and as they come and go.

#include "StationPorts.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "PortNames.h"

namespace station {

namespace {

// One of these characters alone makes a name a pattern, so "COM[" counts as one even without its
// closing bracket.
constexpr const char* kWildcards = "*?[";

// A folder that cannot be watched (no search right on it or above it) is looked at this often.
constexpr int kFallbackMs = 5000;

// "/dev/serial" gives "/dev", "/dev" gives "/", and a name without a slash gives ".". "/" and "."
// give themselves, which is how the climb in rebuild() knows it has reached the top.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool isPortPattern(const QString& name)
{
    return name.toStdString().find_first_of(kWildcards) != std::string::npos;
}

QString portPatternError(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0 && isPortPattern(name.left(slash)))
        return QStringLiteral("%1: wildcards go in the last part of a port pattern only").arg(name);
    if (isPortPattern(name) && name.endsWith(QLatin1Char('/')))
        return QStringLiteral("%1: a port pattern ends in the names it matches").arg(name);
    return QString();
}

PortPattern::PortPattern(const QString& given) : pattern(given)
{
    const qsizetype slash = given.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        folder = platform::portLinkDir();
        glob = QFile::encodeName(given).toStdString();
        return;
    }
    prefix = given.left(slash + 1);
    folder = QFile::encodeName(slash == 0 ? QStringLiteral("/") : given.left(slash)).toStdString();
    glob = QFile::encodeName(given.mid(slash + 1)).toStdString();
}

bool PortPattern::matches(const std::string& entryName) const
{
    return ::fnmatch(glob.c_str(), entryName.c_str(), FNM_PERIOD) == 0;
}

QStringList PortPattern::present() const
{
    QStringList names;
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A pattern such as ".*" would match the folder's own two entries, so they are dropped by
        // name.
        if (name != "." && name != ".." && matches(name))
            names << prefix + QFile::decodeName(name.c_str());
    }
    ::closedir(dir);
    // readdir() promises no order. This is text order, so COM10 comes before COM2, and rescan()
    // reports new names in it.
    std::sort(names.begin(), names.end());
    return names;
}

PortPatternWatch::PortPatternWatch(PortPattern pattern, std::function<void(const QString&)> found,
                                   std::function<void(const QString&)> lost, QObject* parent)
    : QObject(parent), m_pattern(std::move(pattern)), m_found(std::move(found)), m_lost(std::move(lost))
{
}

PortPatternWatch::~PortPatternWatch()
{
    stop();
}

// Names already there are reported through found before this returns. If inotify cannot be had,
// m_inotify stays -1 and rebuild() falls back to the timer.
void PortPatternWatch::start()
{
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) {
        m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }
    rebuild();
}

void PortPatternWatch::stop()
{
    // The notifier goes before the descriptor it listens on is closed. Closing that descriptor
    // also drops its watches, and the resets make a second call, as from the destructor, harmless.
    delete m_notifier;
    m_notifier = nullptr;
    delete m_fallback;
    m_fallback = nullptr;
    if (m_inotify >= 0)
        ::close(m_inotify);
    m_inotify = -1;
    m_watch = -1;
}

// Watches the folder, or the nearest folder above it while it is missing, then looks at what
// matches. Adding a watch for the inode already watched gives back the same descriptor.
void PortPatternWatch::rebuild()
{
    int watch = -1;
    if (m_inotify >= 0 && !m_pattern.folder.empty()) {
        watch = ::inotify_add_watch(m_inotify, m_pattern.folder.c_str(),
                                    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR);
        // Only a missing path makes it climb: with "/dev/serial" absent, a pattern in
        // "/dev/serial/by-path" ends up watching "/dev". Other errors, such as a refused
        // permission, leave watch at -1 for the timer.
        for (std::string above = m_pattern.folder; watch < 0 && (errno == ENOENT || errno == ENOTDIR);) {
            const std::string next = parentOf(above);
            if (next == above)
                break;
            above = next;
            watch = ::inotify_add_watch(m_inotify, above.c_str(),
                                        IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        }
    }
    // An unchanged descriptor is the live watch itself and must stay. Removing an old one queues
    // an IN_IGNORED event, which brings one more rebuild that changes nothing.
    if (m_watch >= 0 && watch != m_watch)
        ::inotify_rm_watch(m_inotify, m_watch);
    m_watch = watch;
    if (watch < 0 && !m_fallback) {
        m_fallback = new QTimer(this);
        connect(m_fallback, &QTimer::timeout, this, [this] { rebuild(); });
        m_fallback->start(kFallbackMs);
    } else if (watch >= 0 && m_fallback) {
        delete m_fallback;
        m_fallback = nullptr;
    }
    // Scanning after the watch is set means an entry made in between is either listed here or
    // leaves an event.
    rescan();
}

void PortPatternWatch::rescan()
{
    const QStringList now = m_pattern.present();
    const std::set<QString> present(now.begin(), now.end());
    // Collected first, because erasing from m_known while looping over it would invalidate the
    // iterator. With COM3 and COM5 known and COM5 and COM7 present, lost gets COM3, then found
    // gets COM7.
    std::vector<QString> gone;
    for (const QString& name : m_known)
        if (!present.count(name))
            gone.push_back(name);
    for (const QString& name : gone) {
        m_known.erase(name);
        m_lost(name);
    }
    for (const QString& name : now)
        if (m_known.insert(name).second)
            m_found(name);
}

void PortPatternWatch::readEvents()
{
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        any = true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The kernel has already dropped this watch, so its number must not be passed to
            // inotify_rm_watch() later.
            if ((event->mask & IN_IGNORED) && event->wd == m_watch)
                m_watch = -1;
            // Events vary in size: len counts the name bytes, padding included, that follow the
            // fixed part.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    // The folder itself may have been made, removed or moved: find what to watch again.
    if (any)
        rebuild();
}

}  // namespace station
