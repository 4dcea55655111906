// See CodeCellDelegate.h.

#include "CodeCellDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {
// Texts up to this length are painted as they are: shaping them costs little.
constexpr qsizetype kShortText = 64;
}  // namespace

QString CodeCellDelegate::boundedText(const QString& text, const QFontMetrics& fm, int width)
{
    if (text.size() <= kShortText)
        return text;
    // A first guess of a quarter of the width in characters overflows for the usual characters
    // of a code; narrow ones (dots, blanks) or characters without width (marks, joiners) may
    // let the prefix fit, and then one four times as long is tried, up to the whole text.
    for (qsizetype n = std::max<qsizetype>(kShortText, qsizetype(std::max(width, 0)) / 4 + 8);
         n < text.size(); n *= 4) {
        const qsizetype cut = text.at(n - 1).isHighSurrogate() ? n + 1 : n;
        const QString prefix = text.left(cut);
        if (fm.horizontalAdvance(prefix) > width)
            return prefix;
    }
    return text;
}

void CodeCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    // As QStyledItemDelegate::paint, with the text bounded before the style lays it out. Only a
    // right-elided (or clipped) single line keeps its start: other elide modes get the whole text.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if ((opt.textElideMode == Qt::ElideRight || opt.textElideMode == Qt::ElideNone) &&
        !(opt.features & QStyleOptionViewItem::WrapText))
        opt.text = boundedText(opt.text, opt.fontMetrics, opt.rect.width());
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}
