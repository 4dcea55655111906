// Writes the install menu's program icon (the same picture the window uses) into an icon-theme
// folder at the usual sizes, for installing: launchpanel_icon <folder> gives
// <folder>/<N>x<N>/apps/launchpanel.png. The picture is 32 × 32; whole multiples keep its pixels
// square, other sizes are smoothed.

#include "Pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: launchpanel_icon <folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QImage picture = launchpanel::programIconPicture();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const Qt::TransformationMode mode =
            size % 32 == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
        const QImage scaled = picture.scaled(size, size, Qt::IgnoreAspectRatio, mode);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(folder) || !scaled.save(folder + QStringLiteral("/launchpanel.png"), "PNG"))
            return 1;
    }
    return 0;
}
