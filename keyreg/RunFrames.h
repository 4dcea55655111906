#pragma once
// The window's repaints while a registration runs: at most one a display frame.

class QWidget;

namespace runframes {

// From now on the repaints of window wait for the next display frame, the first one a frame
// from now: a run's changes made within a frame (the cursor, the monitor, the fields) are drawn
// together once, and a run shorter than a frame draws nothing until it ends.
void begin(QWidget* window);
// Draws what waits at once and lets repaints through as they come again. Safe without begin().
void end(QWidget* window);
// True between begin() and end().
bool running(QWidget* window);

}  // namespace runframes
