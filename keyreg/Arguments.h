#pragma once
// keyreg's command line: what it accepts and what it asks for. Read before the application
// object exists, so --help and --version need no display.

#include <QStringList>

#include "ProgramArguments.h"

namespace keyreg {

struct Arguments {
    platform::ParsedArguments parsed;  // parsed.run false: print it and end with its exit code
    bool batch = false;                // --register TABLE: register without the window
    QString registerTable;
    QString port;                      // --port NAME, with --register
    bool each = false;                 // --each, with --register
    QString table;                     // FILE: the window starts with this key-code table
    QStringList ports;                 // every --port in order: a station for several, or a pattern
    bool stationChild = false;         // (hidden) one port of a station, run by the station

    // Several ports, or a pattern: a process per port under a station (Station.h).
    bool station() const;
};

// The tool name and version, then the build's own version.
QString versionText();

// Parses the arguments (argv[0] first).
Arguments parseArguments(const QStringList& arguments);

}  // namespace keyreg
