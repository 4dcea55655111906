#pragma once
// Boxes and dialogs over their window. Wayland compositors place a dialog only by its transient
// parent (a client cannot position its windows), and X11 window managers centre it over that
// window. Qt gives a dialog with a parent widget that parent's window; a box made without one
// (the error report when no window is active yet, a box of code that knows no window) would
// come up anywhere. The filter gives such a dialog, as it is shown, the program's main window.

class QApplication;
class QWidget;

namespace platform {

// From now on every dialog shown without a transient parent gets the main window as one.
void keepDialogsOverMainWindow(QApplication& app);

// The program's main window: the first visible top-level widget that is a plain window (not a
// dialog, a menu or a tool tip), or nullptr.
QWidget* mainWindow();

}  // namespace platform
