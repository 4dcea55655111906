// keyreg_startup_probe: loaded into an unchanged keyreg with LD_PRELOAD by the benchmarks. Two
// modes, chosen by the environment:
// - KEYREG_STARTUP_PROBE=file: notes when the main window's first frame has been painted, then a
//   second later the resident memory and the thread count, writes the three figures to file and
//   ends the program's event loop (bench_link's start-up section).
// - KEYREG_WINDOW_PROBE=file: keeps the program running and appends one line per event that a
//   driver outside needs to see, each with the CLOCK_MONOTONIC time in ns when it happened:
//     frame <ns> <window id>       the main window's first frame is painted
//     enabled <ns> <0|1>           "登録実行" became usable or unusable
//     box <ns> <window id> <kind>  a message box's first frame after it was shown is painted;
//                                  kind: ask, done, fail or other
//     shown <ns> <kind>            a message box is about to be shown
//     painting <ns> <kind>         the first paint of a message box after its show begins
//     key <ns> <kind>              a key press reaches a message box
//     hidden <ns> <kind>           a message box is hidden (answered)
//   bench_window reads them while it drives the window with X key presses.

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

long residentKb()
{
    long kb = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                kb = std::atol(line + 6);
        }
        std::fclose(f);
    }
    return kb;
}

class Probe : public QObject {
public:
    explicit Probe(QObject* parent) : QObject(parent)
    {
        if (const char* path = std::getenv("KEYREG_WINDOW_PROBE")) {
            m_events = std::fopen(path, "a");
            if (m_events)
                std::setvbuf(m_events, nullptr, _IOLBF, 0);
        }
    }
    ~Probe() override
    {
        if (m_events)
            std::fclose(m_events);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return QObject::eventFilter(watched, event);
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Paint:
            if (!m_painted && qobject_cast<QMainWindow*>(widget->window())) {
                m_painted = true;
                QPointer<QWidget> top = widget->window();
                // A zero timer runs once the paint pass that holds this event has been flushed.
                QTimer::singleShot(0, this, [this, top] {
                    m_paintNs = monotonicNs();
                    if (m_events && top)
                        std::fprintf(m_events, "frame %lld %llu\n", m_paintNs,
                                     (unsigned long long)top->winId());
                    if (!m_events)
                        QTimer::singleShot(1000, this, [this] { report(); });
                });
            }
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && m_events && m_boxShown.contains(box)) {
                m_boxShown.removeOne(box);
                std::fprintf(m_events, "painting %lld %s\n", monotonicNs(), kind(box));
                QPointer<QMessageBox> guard = box;
                QTimer::singleShot(0, this, [this, guard] {
                    if (guard)
                        std::fprintf(m_events, "box %lld %llu %s\n", monotonicNs(),
                                     (unsigned long long)guard->winId(), kind(guard));
                });
            }
            break;
        case QEvent::Show:
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && m_events) {
                m_boxShown.append(box);
                std::fprintf(m_events, "shown %lld %s\n", monotonicNs(), kind(box));
            }
            break;
        case QEvent::Hide:
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                m_boxShown.removeOne(box);
                if (m_events)
                    std::fprintf(m_events, "hidden %lld %s\n", monotonicNs(), kind(box));
            }
            break;
        case QEvent::KeyPress:
            if (auto* box = qobject_cast<QMessageBox*>(widget->window()); box && m_events)
                std::fprintf(m_events, "key %lld %s\n", monotonicNs(), kind(box));
            break;
        case QEvent::EnabledChange:
            if (m_events && widget->objectName() == QLatin1String("btnWrite"))
                std::fprintf(m_events, "enabled %lld %d\n", monotonicNs(), widget->isEnabled() ? 1 : 0);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static const char* kind(const QMessageBox* box)
    {
        const QString text = box->text();
        if (text.startsWith(QStringLiteral("登録を実行")))
            return "ask";
        if (text.startsWith(QStringLiteral("登録完了")))
            return "done";
        if (text.startsWith(QStringLiteral("登録失敗")))
            return "fail";
        return "other";
    }

    void report()
    {
        const int threads =
            int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
        if (const char* out = std::getenv("KEYREG_STARTUP_PROBE")) {
            if (FILE* f = std::fopen(out, "w")) {
                std::fprintf(f, "%lld %ld %d\n", m_paintNs, residentKb(), threads);
                std::fclose(f);
            }
        }
        QCoreApplication::quit();
    }

    FILE* m_events = nullptr;
    QList<QMessageBox*> m_boxShown;  // shown, first frame not yet reported
    bool m_painted = false;
    long long m_paintNs = 0;
};

void installProbe()
{
    qApp->installEventFilter(new Probe(qApp));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
