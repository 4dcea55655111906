#pragma once
// What the module's lines say about its registration mode: it announces the mode with a line
// holding its model name ("KX-QB" for the USB model, "KX-LINK8" for the serial one) and reports
// its end with a line holding "Quit". Both front ends follow the mode by these rules: the window
// enables and disables its registration button, the command line starts a run.

#include <QByteArray>

namespace comlink {

// How many of the two model names the line holds (0, 1 or 2), each searched for on its own,
// with case.
int modelNamesIn(const QByteArray& line);

struct ModeChange {
    int announcements = 0;  // model names heard while the module was not in registration mode
    bool ended = false;     // "Quit" heard while it was
};

// The reply check for one rendered line, given whether the front end holds the module to be in
// registration mode: out of it, each model name announces it; in it, "Quit" ends it.
ModeChange checkReplyLine(const QByteArray& line, bool inRegistrationMode);

}  // namespace comlink
