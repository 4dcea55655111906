#pragma once
// What keyreg does once it has started and nothing is left to draw.

class QWidget;

namespace keyreg {

// Once window has painted its first frame and the event loop is about to sleep, empties the
// shared pixmap cache (the style's button and frame pixmaps). Its first entry arms a 30 s
// flush that would throw those same pixmaps away then, waking the idle program once for it;
// emptied now, no timer is left and the idle program sleeps until the user or the port wakes
// it. The next paint renders the pixmaps anew, as it would after the flush.
void dropPixmapCacheOnceIdle(QWidget* window);

}  // namespace keyreg
