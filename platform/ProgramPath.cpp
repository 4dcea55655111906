// See ProgramPath.h.

#include "ProgramPath.h"

#include <QCoreApplication>

namespace platform {

namespace {

// While this is empty, programFilePath() asks Qt on each call, so setting an empty path ends the
// override.
QString g_programFilePath;

}  // namespace

QString programFilePath()
{
    if (!g_programFilePath.isEmpty())
        return g_programFilePath;
    return QCoreApplication::applicationFilePath();
}

void setProgramFilePathForTests(const QString& path)
{
    g_programFilePath = path;
}

}  // namespace platform
