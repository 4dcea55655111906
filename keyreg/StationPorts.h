#pragma once
// The ports a station serves by a pattern: a port name with a wildcard (*, ? or [...]) in its
// last part. "COM*" stands for the entries of the port-link folder that match (each served by
// its entry name, COM5), "/dev/serial/by-path/*" for the entries of that folder (each served by
// its path). Entries whose name begins with a dot match only a pattern that does too, so a
// link being made under a temporary name (.COM5.tmp) is no port.
//
// PortPatternWatch says which entries match now and, from then on, which appear and which go,
// from inotify events on the folder (or, while the folder is missing, on the nearest folder
// above it that exists, to see it made): nothing wakes the program while nothing changes.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <string>

class QSocketNotifier;
class QTimer;

namespace station {

// True when name holds a wildcard.
bool isPortPattern(const QString& name);
// Why a pattern cannot be served ("wildcards only in the last part of …"); empty when it can
// (and for a plain name).
QString portPatternError(const QString& name);

struct PortPattern {
    explicit PortPattern(const QString& pattern);
    QString pattern;     // as given
    std::string folder;  // where the entries are
    std::string glob;    // what their names must match
    QString prefix;      // put before an entry's name to give the port's name ("" or "folder/")

    bool matches(const std::string& entryName) const;
    // The port names of the entries that match now, sorted; empty when the folder is missing.
    QStringList present() const;
};

class PortPatternWatch : public QObject {
public:
    // found: a port name that matches (at start() and whenever one appears); lost: one that
    // matched and has gone.
    PortPatternWatch(PortPattern pattern, std::function<void(const QString&)> found,
                     std::function<void(const QString&)> lost, QObject* parent = nullptr);
    ~PortPatternWatch() override;

    void start();
    void stop();

private:
    void rebuild();
    void rescan();
    void readEvents();

    PortPattern m_pattern;
    std::function<void(const QString&)> m_found;
    std::function<void(const QString&)> m_lost;
    int m_inotify = -1;
    int m_watch = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_fallback = nullptr;  // only while no folder could be watched
    std::set<QString> m_known;
};

}  // namespace station
