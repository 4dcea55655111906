#pragma once
// Moving a window that has no title bar: a drag with the left button on any part of it that
// does not take the press itself (its background, title, pictures; not a button or the comment
// box) moves the window. Once the pointer has left the drag distance, the window system takes
// over the move (QWindow::startSystemMove), the only way a Wayland client can be moved; where
// the window system refuses (no window manager, the offscreen platform), the window follows
// the pointer itself.

#include <QObject>
#include <QPoint>

class QWidget;

namespace launchpanel {

class WindowDrag : public QObject {
    Q_OBJECT

public:
    // Watches window and every child that lets a press through to it; owned by window.
    explicit WindowDrag(QWidget* window);

    // How many drags the window system took over (a test's witness).
    int systemMoves() const { return m_systemMoves; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    bool m_pressed = false;
    bool m_moving = false;   // past the drag distance, moving by itself
    QPoint m_pressGlobal;    // where the press was, in screen coordinates
    QPoint m_windowAtPress;  // the window's position then
    int m_systemMoves = 0;
};

}  // namespace launchpanel
