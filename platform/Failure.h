#pragma once
// A failure as the programs carry it from where it happens to whoever shows it: the errno of
// the failing call and the words for the user. It is returned beside a result and shown
// unchanged by the window (box, status bar, tooltip) and by the command line (standard error),
// so both say the same reason.

#include <string>

namespace platform {

struct Failure {
    int error = 0;      // errno of the failing call; 0 when a rule refused without a call failing
    std::string words;  // for people, one line; empty when nothing failed

    bool failed() const { return error != 0 || !words.empty(); }
};

// "what: strerror(error)", e.g. "cannot lock /x/registrations.csv: Resource temporarily unavailable".
Failure failureOf(const std::string& what, int error);

}  // namespace platform
