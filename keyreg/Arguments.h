#pragma once
// keyreg's command line: what it accepts and what it asks for. Read before the application
// object exists, so --help and --version need no display.

#include <QStringList>

#include "ProgramArguments.h"

namespace keyreg {

struct Arguments {
    platform::ParsedArguments parsed;  // parsed.run false: print it and end with its exit code
};

// The tool name and version, then the build's own version.
QString versionText();

// Parses the arguments (argv[0] first).
Arguments parseArguments(const QStringList& arguments);

}  // namespace keyreg
