#pragma once
// The table's cell painting. A cell shows only as much of its text as its width holds, elided
// at the right; the style would lay out and shape the whole text first (a code of 15 kB costs
// milliseconds a cell, every repaint), so the text handed to the style is cut to a prefix that
// is still wider than the cell: the style elides it to the same visible characters. The editor
// and everything that reads the model see the whole text.

#include <QStyledItemDelegate>

class CodeCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The start of text that is wider than width in fm, cut between characters, or text itself
    // when it is short or no shorter prefix overflows (many characters without width).
    static QString boundedText(const QString& text, const QFontMetrics& fm, int width);
};
