// Starting a program and waiting for it with the window's input held off; see Process.h.

#include "Process.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QWidget>
#include <QWindow>

namespace platform {

namespace {

// Picks the events to hold back. Close counts as input here, while paint, timer and other events
// reach the default and pass, so the window can redraw during the wait.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// Swallows the user's input to one window and its children for as long as it lives.
class InputHold : public QObject
{
public:
    explicit InputHold(QWidget* window) : m_window(window)
    {
        // The filter sits on the application because input is delivered to child widgets and to
        // the native QWindow, which a filter on the window widget alone would not see.
        if (m_window)
            qApp->installEventFilter(this);
    }
    ~InputHold() override
    {
        if (m_window)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The null test comes first: the window may be destroyed while the program runs, and
        // belongsToWindow() dereferences it.
        if (!m_window || !isUserInput(event->type()) || !belongsToWindow(watched))
            return false;
        event->ignore(); // a swallowed close must also count as refused
        return true;
    }

private:
    bool belongsToWindow(QObject* watched) const
    {
        // window() is the top-level ancestor, so a child matches but a separate dialog does not.
        if (auto* widget = qobject_cast<QWidget*>(watched))
            return widget->window() == m_window;
        if (auto* window = qobject_cast<QWindow*>(watched))
            return window == m_window->windowHandle();
        return false;
    }

    QPointer<QWidget> m_window;
};

} // namespace

ProcessResult runAndWait(const QString& program, const QStringList& arguments, QWidget* window)
{
    ProcessResult result;
    if (program.isEmpty()) {
        result.error = QStringLiteral("empty program name");
        return result;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());

    QEventLoop loop;
    // Queued, so a program that ends at once cannot quit the loop before it runs.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    process.start();
    // Must return here on failure: finished is not emitted for a program that never started, so
    // the loop below would not end.
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    if (process.state() != QProcess::NotRunning) {
        InputHold hold(window);
        loop.exec();
    }
    // Quitting the application also ends the loop, so this blocks until the program is really gone
    // and its exit status is valid.
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    result.started = true;
    // Exit code 3 gives 3; a program killed by a signal gives -1, still with started true.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

} // namespace platform
