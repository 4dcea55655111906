#pragma once
// The application's standard error report. Handlers that must stop half-way throw AppError
// with the text to show; guarded() runs a handler and shows any escaping exception in a modal
// box captioned with the application title (QGuiApplication::applicationDisplayName(), which
// the programs set to their window title), and the program goes on. Application::notify is
// the backstop for anything that escapes an event handler elsewhere.

#include <QApplication>
#include <QString>
#include <functional>

#include "AppErrorType.h"
#include "ProgramPath.h"

class QWidget;

namespace platform {

// A modal box with the text, an error icon, an OK button and the application title as caption,
// parented to the active window.
void showErrorReport(const QString& text);

// Runs fn; an exception that escapes it is shown by showErrorReport: AppError with its text(),
// std::exception with what() read as UTF-8, anything else with an empty text.
void guarded(const std::function<void()>& fn);

class Application : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace platform
