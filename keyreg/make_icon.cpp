// Renders a program's SVG icon into an icon-theme folder, for installing:
// make_icon <icon.svg> <name> <folder> gives <folder>/scalable/apps/<name>.svg (the file as it
// is) and <folder>/<N>x<N>/apps/<name>.png at the theme's usual sizes, each drawn from the SVG
// at that size rather than scaled from another bitmap.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_icon <icon.svg> <name> <folder>\n");
        return 2;
    }
    const QString svg = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QString root = QString::fromLocal8Bit(argv[3]);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "make_icon: %s is not a valid SVG file\n", argv[1]);
        return 1;
    }
    const QString scalable = root + QStringLiteral("/scalable/apps");
    const QString copy = scalable + QLatin1Char('/') + name + QStringLiteral(".svg");
    QFile::remove(copy);
    if (!QDir().mkpath(scalable) || !QFile::copy(svg, copy)) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(copy));
        return 1;
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
