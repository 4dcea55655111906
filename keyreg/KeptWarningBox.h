#pragma once
// The registration's message boxes, built once and shown again. A run shows two boxes (the
// question and its outcome) and a shift makes hundreds of runs. A box built anew each time loads
// its icon again, creates its window on the display again, and gives its buttons palettes of
// their own, under which the style draws and caches new button images every time, until the
// pixmap cache is full. A kept box is hidden between its shows; it looks and answers as the box
// of QMessageBox::warning does: the same icon, caption, text and buttons, the first accepting
// button the default and focused at each show, Escape and the window's close on the escape button.

#include <QMessageBox>

#include <functional>

// Shows the warning box of parent with this caption, text and buttons, modal, and returns the
// button pressed as QMessageBox::warning does (NoButton when the box was ended otherwise).
// Without a parent the box is built for this show only. afterFirstFrame, when given, runs once
// while the box is up, as soon as its first frame has been painted: work that may wait for the
// box but that the user should not wait for before seeing it. A box ended before it was painted
// runs it before the call returns.
QMessageBox::StandardButton KeptWarningBox(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           const std::function<void()>& afterFirstFrame = {});
