#pragma once
// The window's repaints while a registration runs: at most one a display frame.

class QWidget;

namespace runframes {

// From now on the repaints of window wait for the next display frame, the first one a frame
// from now: a run's changes made within a frame (the cursor, the monitor, the fields) are drawn
// together once, and a run shorter than a frame draws nothing until it ends. A held repaint is
// drawn at the first changed() once its frame is due, or a frame after that at the latest.
void begin(QWidget* window);
// Draws what waits at once and lets repaints through as they come again. Safe without begin().
void end(QWidget* window);
// True between begin() and end().
bool running(QWidget* window);
// The window's display work has just changed something (the cursor moved, monitor lines went
// in), at a moment chosen to lie beside the line's traffic: a repaint held back and due by now
// is drawn at once. Without one due, nothing happens. Safe without begin().
void changed(QWidget* window);

}  // namespace runframes
