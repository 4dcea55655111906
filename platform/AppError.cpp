// The standard error report: an exception that escapes an event handler is shown in a modal
// box captioned with the application title, and the program goes on.

#include "AppError.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#include <exception>

namespace platform {

namespace {

template <typename Fn> bool runCatching(Fn&& fn)
{
    try {
        fn();
        return true;
    } catch (const AppError& e) {
        showErrorReport(e.text());
    } catch (const std::exception& e) {
        showErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorReport(QString());
    }
    return false;
}

}  // namespace

void showErrorReport(const QString& text)
{
    // The programs set the display name to their window title, which is what the caption shows.
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void guarded(const std::function<void()>& fn)
{
    runCatching(fn);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    runCatching([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace platform
