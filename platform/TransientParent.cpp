// See TransientParent.h.

#include "TransientParent.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace platform {

namespace {

class TransientParentFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show reaches a widget before its window is mapped, so the compositor learns the
        // parent with the window's first state.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && dialog->isWindow() && dialog->windowHandle() &&
                !dialog->windowHandle()->transientParent()) {
                if (QWidget* main = mainWindow(); main && main != dialog && main->windowHandle())
                    dialog->windowHandle()->setTransientParent(main->windowHandle());
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

QWidget* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowType() == Qt::Window && w->isVisible() && !qobject_cast<QDialog*>(w))
            return w;
    }
    return nullptr;
}

void keepDialogsOverMainWindow(QApplication& app)
{
    app.installEventFilter(new TransientParentFilter(&app));
}

}  // namespace platform
