// See RunFrames.h. The window's repaint manager posts one update request to the window for all
// that became dirty since its last paint; held here until the frame is due, that one request
// paints the whole frame. Input, expose events and the other windows (the boxes) are left as
// they are.

#include "RunFrames.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "Tick.h"

namespace runframes {

namespace {

constexpr qint64 kFrameMs = 16;

class Pacer : public QObject {
    Q_OBJECT
public:
    explicit Pacer(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("runFrames"));
        m_due.setSingleShot(true);
        m_due.setTimerType(Qt::PreciseTimer);
        connect(&m_due, &QTimer::timeout, this, [this] { paintHeld(); });
        window->installEventFilter(this);
    }

    void begin()
    {
        m_running = true;
        m_lastFrameMs = platform::steadyMs();
    }

    void end()
    {
        m_running = false;
        m_due.stop();
        paintHeld();
    }

    bool running() const { return m_running; }

    void changed()
    {
        if (m_held && platform::steadyMs() - m_lastFrameMs >= kFrameMs) {
            m_due.stop();
            paintHeld();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window || event->type() != QEvent::UpdateRequest || !m_running || m_releasing)
            return QObject::eventFilter(watched, event);
        const qint64 now = platform::steadyMs();
        const qint64 wait = m_lastFrameMs + kFrameMs - now;
        if (wait <= 0) {
            m_lastFrameMs = now;
            return QObject::eventFilter(watched, event);
        }
        m_held = true;
        // Drawn at a changed() from the frame on, which comes just after a command went out;
        // a frame later at the latest, for a run that waits on a silent module.
        if (!m_due.isActive())
            m_due.start(int(wait + kFrameMs));
        return true;
    }

private:
    void paintHeld()
    {
        if (!m_held)
            return;
        m_held = false;
        m_lastFrameMs = platform::steadyMs();
        m_releasing = true;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_window, &request);
        m_releasing = false;
    }

    QWidget* m_window;
    QTimer m_due;
    qint64 m_lastFrameMs = 0;
    bool m_running = false;
    bool m_held = false;       // an update request waits for its frame
    bool m_releasing = false;  // the request sent here passes
};

Pacer* pacerOf(QWidget* window, bool create)
{
    auto* pacer = window->findChild<Pacer*>(QStringLiteral("runFrames"), Qt::FindDirectChildrenOnly);
    return pacer || !create ? pacer : new Pacer(window);
}

}  // namespace

void begin(QWidget* window)
{
    pacerOf(window, true)->begin();
}

void end(QWidget* window)
{
    if (Pacer* pacer = pacerOf(window, false))
        pacer->end();
}

void changed(QWidget* window)
{
    if (Pacer* pacer = pacerOf(window, false))
        pacer->changed();
}

bool running(QWidget* window)
{
    const Pacer* pacer = pacerOf(window, false);
    return pacer && pacer->running();
}

}  // namespace runframes

#include "RunFrames.moc"
