#pragma once
// Stand-in for CreateProcess and WaitForSingleObject as the install menu uses them: start one
// program with an argument list (never through a shell), with the caller's environment and
// working directory, standard input from /dev/null and output passed through, and wait until
// it ends. The wait keeps handling events so the window goes on repainting, but the window's
// user input (mouse, keys, wheel, touch, its close command) is swallowed until the program
// has ended, so nothing can be clicked twice or closed underneath the wait.

#include <QString>
#include <QStringList>

class QWidget;

namespace platform {

struct ProcessResult
{
    bool started = false; // false: the program could not be started (missing, a folder, not executable)
    int exitCode = -1;    // the program's exit code when it exited normally, else -1
    QString error;        // why it could not be started, for diagnostics
};

// Starts program (an absolute or working-directory-relative path) with arguments and waits,
// without a time-out, until it has ended. While it runs, window (may be null) takes no input.
ProcessResult runAndWait(const QString& program, const QStringList& arguments, QWidget* window);

} // namespace platform
