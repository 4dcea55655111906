// See Announcement.h.

#include "Announcement.h"

namespace comlink {

int modelNamesIn(const QByteArray& line)
{
    return int(line.contains("KX-QB")) + int(line.contains("KX-LINK8"));
}

ModeChange checkReplyLine(const QByteArray& line, bool inRegistrationMode)
{
    ModeChange change;
    // At most one field is ever filled: "Quit" outside the mode and a model name inside it both
    // leave the defaults.
    if (!inRegistrationMode)
        change.announcements = modelNamesIn(line);
    else
        change.ended = line.contains("Quit");
    return change;
}

}  // namespace comlink
