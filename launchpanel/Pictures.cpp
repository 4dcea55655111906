// The menu's own pictures; see Pictures.h.

#include "Pictures.h"

#include <QFont>
#include <QPainter>
#include <QVector>

namespace launchpanel {

namespace {

// The 16 colours of the classic 4-bit palette; the small pictures keep to them.
QVector<QRgb> sixteenColours()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QImage toSixteenColours(const QImage& image)
{
    // Each pixel takes the closest table colour without a dither pattern. The fills and pens of
    // the two small pictures are table colours already and come through unchanged.
    return image.convertToFormat(QImage::Format_Indexed8, sixteenColours(), Qt::ThresholdDither);
}

QFont pictureFont(int pixelSize, bool italic = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    font.setItalic(italic);
    // Smoothed edges would bring in shades between text and background, which the reduction to
    // sixteen colours would turn into stray pixels.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

} // namespace

QImage wordMarkPicture()
{
    QImage image(80, 19, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QColor(0, 0, 170));
    QFont font = pictureFont(14, true);
    // This picture keeps its full colours, so its text may be smoothed, unlike the text of the
    // program icon.
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    p.setFont(font);
    // The text is centred in rows 0 to 15; the red bar takes rows 16 and 17, and row 18 stays
    // white.
    p.drawText(QRect(0, 0, 80, 16), Qt::AlignCenter, QStringLiteral("VORNAK"));
    p.fillRect(QRect(6, 16, 68, 2), QColor(220, 0, 0));
    return image;
}

QImage defaultAppPicture()
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    // A box with an arrow into it: something gets installed.
    p.fillRect(QRect(4, 14, 24, 15), QColor(128, 128, 0));
    p.setPen(Qt::black);
    // A one-pixel outline covers one column and one row more than its rectangle, so 23×14 here
    // frames exactly the 24×15 box filled above.
    p.drawRect(QRect(4, 14, 23, 14));
    // Drawn after the outline, so the yellow lid covers its top edge.
    p.fillRect(QRect(4, 14, 24, 3), QColor(255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 255));
    p.drawRect(QRect(13, 2, 6, 10));
    // The head starts at the shaft's last row, 11, and its tip at row 20 lies inside the box,
    // which begins at row 14. It must therefore be drawn after the box.
    const QPoint arrow[] = {QPoint(8, 11), QPoint(24, 11), QPoint(16, 20)};
    p.drawPolygon(arrow, 3);
    // Painting has to be finished before the image is converted.
    p.end();
    return toSixteenColours(image);
}

QImage programIconPicture()
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    p.setPen(QColor(0, 0, 255));
    p.setFont(pictureFont(14));
    p.drawText(QRect(0, 0, 32, 16), Qt::AlignCenter, QStringLiteral("vrk"));
    p.drawText(QRect(0, 15, 32, 16), Qt::AlignCenter, QStringLiteral("app"));
    p.end();
    return toSixteenColours(image);
}

} // namespace launchpanel
