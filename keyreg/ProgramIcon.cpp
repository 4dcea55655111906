// See ProgramIcon.h.

#include "ProgramIcon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace keyreg {

QImage programIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/keyreg/keyreg.svg"));
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

}  // namespace keyreg
