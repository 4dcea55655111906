// See IdleAfterStart.h.

#include "IdleAfterStart.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QPixmapCache>
#include <QPointer>
#include <QWidget>

namespace keyreg {

namespace {

// Notes the first paint of the window or of a widget in it, then empties the cache at the next
// sleep of the event loop and goes.
class FirstIdleAfterPaint : public QObject {
public:
    explicit FirstIdleAfterPaint(QWidget* window) : QObject(window), m_window(window)
    {
        qApp->installEventFilter(this);
        m_sleep = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                          [this] { aboutToSleep(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window)
            m_painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    void aboutToSleep()
    {
        if (!m_painted)
            return;
        QPixmapCache::clear();
        disconnect(m_sleep);
        qApp->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> m_window;
    QMetaObject::Connection m_sleep;
    bool m_painted = false;
};

}  // namespace

void dropPixmapCacheOnceIdle(QWidget* window)
{
    new FirstIdleAfterPaint(window);
}

}  // namespace keyreg
