// keyreg_startup_probe: loaded into an unchanged keyreg with LD_PRELOAD by bench_link. It notes
// when the main window's first frame has been painted, then a second later the resident memory
// and the thread count, writes the three figures to the file named by KEYREG_STARTUP_PROBE and
// ends the program's event loop.

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMainWindow>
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
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_painted && event->type() == QEvent::Paint && watched->isWidgetType() &&
            qobject_cast<QMainWindow*>(static_cast<QWidget*>(watched)->window())) {
            m_painted = true;
            // A zero timer runs once the paint pass that holds this event has been flushed.
            QTimer::singleShot(0, this, [this] {
                m_paintNs = monotonicNs();
                QTimer::singleShot(1000, this, [this] { report(); });
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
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

    bool m_painted = false;
    long long m_paintNs = 0;
};

void installProbe()
{
    qApp->installEventFilter(new Probe(qApp));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
