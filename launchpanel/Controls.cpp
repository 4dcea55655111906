// Drawing of the install menu's own controls; see Controls.h.

#include "Controls.h"

#include "MenuFiles.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace launchpanel {

namespace {

// Paints a bevelled panel, a picture box and a glyph button with QPainter and the current style.
// The setters only store the new value and ask for a repaint; the paint handlers read the stored
// members whenever Qt calls for them. The two colours here are the light and dark edges of the
// panel's bevel.
const QColor kHighlight(255, 255, 255);
const QColor kShadow(160, 160, 160);

} // namespace

Panel::Panel(QWidget* parent, Bevel bevel, int bevelWidth)
    : QWidget(parent), m_bevel(bevel), m_bevelWidth(bevelWidth)
{
    // paintEvent draws only the bevel and the caption, so Qt has to fill the area behind them.
    setAutoFillBackground(true);
}

void Panel::setCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

void Panel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor topLeft = m_bevel == Bevel::Raised ? kHighlight : kShadow;
    const QColor bottomRight = m_bevel == Bevel::Raised ? kShadow : kHighlight;
    const int w = width();
    const int h = height();
    // Each pass draws a frame one pixel further in, so a width of 4 uses the insets 0 to 3. The
    // bottom and right lines come second and take the corner pixels they share with the first two.
    for (int i = 0; i < m_bevelWidth; ++i) {
        p.setPen(topLeft);
        p.drawLine(i, i, w - 1 - i, i);
        p.drawLine(i, i, i, h - 1 - i);
        p.setPen(bottomRight);
        p.drawLine(i, h - 1 - i, w - 1 - i, h - 1 - i);
        p.drawLine(w - 1 - i, i, w - 1 - i, h - 1 - i);
    }
    if (!m_caption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, m_caption);
    }
}

PictureBox::PictureBox(QWidget* parent, Fit fit) : QWidget(parent), m_fit(fit) {}

void PictureBox::setPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

QRect PictureBox::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    if (m_fit == Fit::Stretch)
        return rect();
    return fittedRect(m_picture.size(), size());
}

void PictureBox::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(pictureRect(), m_picture);
}

SpeedButton::SpeedButton(QWidget* parent, const QImage& glyph) : QToolButton(parent), m_glyph(glyph)
{
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

void SpeedButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // With text and icon gone the style paints just the button's frame, and the glyph is drawn
    // over it below.
    option.text.clear();
    option.icon = QIcon();
    // A speed button always shows its bevel, not only under the mouse.
    if (!(option.state & (QStyle::State_Sunken | QStyle::State_On)))
        option.state |= QStyle::State_Raised;
    p.drawComplexControl(QStyle::CC_ToolButton, option);
    const int offset = isDown() ? 1 : 0;
    p.drawImage(QPoint(4 + offset, (height() - m_glyph.height()) / 2 + offset), m_glyph);
}

} // namespace launchpanel
