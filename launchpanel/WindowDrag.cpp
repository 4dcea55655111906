// See WindowDrag.h.

#include "WindowDrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace launchpanel {

// The window is also the parent, so it deletes this object with itself, and m_window stays valid
// for the filter's whole life. The window must not be null.
WindowDrag::WindowDrag(QWidget* window) : QObject(window), m_window(window)
{
    // A press that no child takes travels up to the window, through this filter.
    window->installEventFilter(this);
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A press only records where the pointer and the window are; nothing moves until the
        // pointer has gone far enough.
        m_pressed = true;
        m_moving = false;
        m_pressGlobal = mouse->globalPosition().toPoint();
        m_windowAtPress = m_window->pos();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The button state is checked as well, so a release that never arrived here does not leave
        // the window following the pointer.
        if (!m_pressed || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPoint delta = mouse->globalPosition().toPoint() - m_pressGlobal;
        if (!m_moving) {
            // With a distance of 10, an offset of (3, 4) counts as 7 and is still a click.
            if (delta.manhattanLength() < QApplication::startDragDistance())
                return true;
            QWindow* handle = m_window->windowHandle();
            if (handle && handle->startSystemMove()) {
                // The window system has the pointer until the button goes up.
                ++m_systemMoves;
                // The release may never reach this window now, so the press is closed here. If the
                // system refuses, m_moving is set and it is not asked again during this press.
                m_pressed = false;
                return true;
            }
            m_moving = true;
        }
        // Counted from the press rather than the previous event, so no error adds up: from (100,
        // 50), an offset of (30, -10) gives (130, 40).
        m_window->move(m_windowAtPress + delta);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_pressed) {
            m_pressed = false;
            m_moving = false;
            return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace launchpanel
