#pragma once
// keyreg's program icon, drawn rather than shipped as pictures so every size is sharp: a key pad
// on a lavender tile with one key lit. Used as the window icon and written out at build time for
// the icon theme.

#include <QImage>

namespace keyreg {

// The icon at size × size pixels (ARGB, transparent corners).
QImage programIcon(int size);

}  // namespace keyreg
