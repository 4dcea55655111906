#pragma once
// keyreg's program icon: a key pad on a lavender tile with one key lit. One drawing, keyreg.svg
// (built into the program), gives the window icon at every size and, at build time, the icon
// theme's bitmaps (make_icon.cpp), so the two never differ.

#include <QIcon>
#include <QImage>

namespace keyreg {

// The icon rendered at size × size pixels (ARGB, transparent corners).
QImage programIcon(int size);

// The window icon: the drawing at 16, 32, 48 and 64 pixels, handed out as rendered. Unlike an
// icon of added pixmaps it puts nothing into the shared pixmap cache, whose first entry arms a
// 30 s flush timer that would wake the idle program once.
QIcon programWindowIcon();

}  // namespace keyreg
