#pragma once
// The install menu's command line: help and version only, read before the application object
// exists so both work without a display. Qt's standard options pass through to Qt.

#include <QStringList>

#include "ProgramArguments.h"

namespace launchpanel {

// The application title, the version details of the program, and the build's own version.
QString versionText();

platform::ParsedArguments parseArguments(const QStringList& arguments);

}  // namespace launchpanel
