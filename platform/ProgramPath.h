#pragma once
// The program's own full path; the settings file and the "Dat" folder lie beside it. Tests
// point it elsewhere so they never touch the build tree.

#include <QString>

namespace platform {

QString programFilePath();
void setProgramFilePathForTests(const QString& path);

}  // namespace platform
