// See ProgramIcon.h.

#include "ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace keyreg {

QImage programIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 16 × 16 grid; small sizes stay readable because the keys are whole grid cells.
    p.scale(size / 16.0, size / 16.0);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    p.fillPath(tile, QColor(0x5B, 0x4B, 0x8A));
    p.setPen(QPen(QColor(0x3A, 0x2E, 0x5E), 0.6));
    p.drawPath(tile);
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const bool lit = row == 0 && col == 2;
            p.setBrush(lit ? QColor(0xFF, 0xC8, 0x3D) : QColor(0xE6, 0xE1, 0xF2));
            p.drawRoundedRect(QRectF(2.5 + col * 4, 2.5 + row * 4, 3, 3), 0.6, 0.6);
        }
    }
    return image;
}

}  // namespace keyreg
