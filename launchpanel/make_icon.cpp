// Writes the install menu's program icon (the same picture the window uses) as a PNG file, for
// the desktop entry. Run at build time: launchpanel_icon <output.png>.

#include "Pictures.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: launchpanel_icon <output.png>\n");
        return 2;
    }
    return launchpanel::programIconPicture().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
