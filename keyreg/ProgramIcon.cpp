// See ProgramIcon.h.

#include "ProgramIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <vector>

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

namespace {

// Serves the rendered sizes: the smallest one at least as large as asked, scaled down when it
// is larger, the largest one for anything bigger. Every mode and state shows the same picture.
class WindowIconEngine : public QIconEngine {
public:
    explicit WindowIconEngine(std::vector<QPixmap> pixmaps) : m_pixmaps(std::move(pixmaps)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const QPixmap* best = &m_pixmaps.back();
        for (const QPixmap& p : m_pixmaps) {
            if (p.width() >= size.width() && p.height() >= size.height()) {
                best = &p;
                break;
            }
        }
        if (best->size() == size || best->width() < size.width())
            return *best;
        return best->scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const QPixmap& p : m_pixmaps)
            sizes.append(p.size());
        return sizes;
    }

    QIconEngine* clone() const override { return new WindowIconEngine(m_pixmaps); }
    QString key() const override { return QStringLiteral("keyreg-window-icon"); }

private:
    std::vector<QPixmap> m_pixmaps;  // by size, smallest first
};

}  // namespace

QIcon programWindowIcon()
{
    std::vector<QPixmap> pixmaps;
    for (int size : {16, 32, 48, 64})
        pixmaps.push_back(QPixmap::fromImage(programIcon(size)));
    return QIcon(new WindowIconEngine(std::move(pixmaps)));
}

}  // namespace keyreg
