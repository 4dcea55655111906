// Writes keyreg's program icon into an icon-theme folder at the usual sizes, for installing:
// keyreg_icon <folder> gives <folder>/<N>x<N>/apps/keyreg.png.

#include "ProgramIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: keyreg_icon <folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(folder) ||
            !keyreg::programIcon(size).save(folder + QStringLiteral("/keyreg.png"), "PNG"))
            return 1;
    }
    return 0;
}
