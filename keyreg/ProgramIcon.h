#pragma once
// keyreg's program icon: a key pad on a lavender tile with one key lit. One drawing, keyreg.svg
// (built into the program), gives the window icon at every size and, at build time, the icon
// theme's bitmaps (make_icon.cpp), so the two never differ.

#include <QImage>

namespace keyreg {

// The icon rendered at size × size pixels (ARGB, transparent corners).
QImage programIcon(int size);

}  // namespace keyreg
