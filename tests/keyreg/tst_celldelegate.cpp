// The table's cell painting with long texts: the bounded text the style gets, and cells that
// look the same, pixel for pixel, as with the whole text.

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>

#include "CodeCellDelegate.h"

namespace {

// Appends unit the given number of times, so the length is the product of the two: the 26 letters
// repeated 577 times give 15002 characters. Zero times gives an empty string.
QString repeated(const QString& unit, int times)
{
    QString s;
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

// A table as the window has it: cream cells, no wrapping, one row of the given texts.
QImage paintTable(QAbstractItemDelegate* delegate, const QStringList& texts, int width)
{
    QTableWidget table(1, int(texts.size()));
    // A view does not take ownership of its delegate. The caller's delegate must outlive this
    // local table, which is gone when the function returns.
    table.setItemDelegate(delegate);
    table.setWordWrap(false);
    table.verticalHeader()->hide();
    table.verticalHeader()->setDefaultSectionSize(18);
    for (int c = 0; c < texts.size(); ++c) {
        table.setColumnWidth(c, width);
        table.setItem(0, c, new QTableWidgetItem(texts[c]));
    }
    // The width covers the columns plus 40 pixels for the frame, so no cell is pushed out of the
    // picture. Three columns of 135 give 445.
    table.resize(width * int(texts.size()) + 40, 80);
    // Fixes the current cell, so that both pictures show the same cell with the current and
    // selected look and differ only by the delegate.
    table.setCurrentCell(0, 0);
    return table.grab().toImage();
}

}  // namespace

// Tests boundedText() directly on strings first, then the delegate as a whole by comparing its
// picture with that of Qt's own delegate.
class tst_celldelegate : public QObject {
    Q_OBJECT

private slots:
    void shortTextIsKept();
    void longTextIsCutToAnOverflowingPrefix_data();
    void longTextIsCutToAnOverflowingPrefix();
    void characterWithoutWidthKeepTheWholeText();
    void cutNeverSplitsASurrogatePair();
    void cellsLookAsWithTheWholeText_data();
    void cellsLookAsWithTheWholeText();
};

void tst_celldelegate::shortTextIsKept()
{
    const QFontMetrics fm(QApplication::font());
    const QString text = repeated(QStringLiteral("0x1B5B41"), 8);  // 64 characters
    // 64 characters are far wider than 10 pixels, yet they come back whole: a text this short is
    // not cut even when it does not fit.
    QCOMPARE(CodeCellDelegate::boundedText(text, fm, 10), text);
    QCOMPARE(CodeCellDelegate::boundedText(QString(), fm, 135), QString());
}

void tst_celldelegate::longTextIsCutToAnOverflowingPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("15 kB of ASCII, 135 px")
        << repeated(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 577) << 135;
    QTest::newRow("kana and kanji, 152 px") << repeated(QStringLiteral("ﾌｧｲﾙ無しソ～①"), 900) << 152;
    QTest::newRow("narrow dots, 900 px") << repeated(QStringLiteral("."), 5000) << 900;
    // The one visible character comes after 4000 blanks, far behind the cut, so the prefix
    // consists of blanks alone and must still overflow.
    QTest::newRow("blanks, 300 px") << repeated(QStringLiteral(" "), 4000) + QStringLiteral("X") << 300;
    // The letters at the start are wider than the dots after them. A length estimated from the
    // first characters alone would give a prefix too narrow for the cell.
    QTest::newRow("dots after letters, 135 px")
        << QStringLiteral("AB") + repeated(QStringLiteral("."), 3000) << 135;
}

void tst_celldelegate::longTextIsCutToAnOverflowingPrefix()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    const QFontMetrics fm(QApplication::font());
    const QString bounded = CodeCellDelegate::boundedText(text, fm, width);
    // The prefix must be really short, not just shorter: of the 5000 dots fewer than 1250 may
    // remain.
    QVERIFY2(bounded.size() < text.size() / 4, qPrintable(QString::number(bounded.size())));
    QVERIFY(text.startsWith(bounded));
    // The prefix must be wider than the cell. One that fitted would be drawn without an ellipsis,
    // as if it were the whole text.
    QVERIFY(fm.horizontalAdvance(bounded) > width);
    // The eliding the style does gives the same visible characters for both.
    QCOMPARE(fm.elidedText(bounded, Qt::ElideRight, width - 6),
             fm.elidedText(text, Qt::ElideRight, width - 6));
}

void tst_celldelegate::characterWithoutWidthKeepTheWholeText()
{
    const QFontMetrics fm(QApplication::font());
    // Joiners have no width: no prefix of them overflows, so the whole text goes to the style.
    const QString text = repeated(QString(QChar(0x200D)), 3000) + QStringLiteral("visible");
    QCOMPARE(CodeCellDelegate::boundedText(text, fm, 135), text);
}

void tst_celldelegate::cutNeverSplitsASurrogatePair()
{
    const QFontMetrics fm(QApplication::font());
    const QString pair = QString::fromUcs4(U"\U0001F600");
    QCOMPARE(pair.size(), 2);
    // The leading letter moves each pair by one position. A cut at an even length falls between
    // pairs in the first text and inside a pair in the second, and the other way round for an odd
    // length, so one of the two texts meets the bad case.
    for (const QString& text : {repeated(pair, 2000), QStringLiteral("a") + repeated(pair, 2000)}) {
        const QString bounded = CodeCellDelegate::boundedText(text, fm, 135);
        QVERIFY(bounded.size() < text.size());
        QVERIFY(!bounded.back().isHighSurrogate());
        QVERIFY(text.startsWith(bounded));
    }
}

void tst_celldelegate::cellsLookAsWithTheWholeText_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("width");
    const QString ascii = repeated(QStringLiteral("0123456789ABCDEF"), 940);
    const QString kana = repeated(QStringLiteral("ﾌｧｲﾙ無しソ～①"), 1200);
    QTest::newRow("long codes, 135 px") << QStringList{ascii, kana, QStringLiteral("K11")} << 135;
    QTest::newRow("long codes, 600 px") << QStringList{ascii, kana} << 600;
    // At 40 pixels the first cell takes the path of a text left alone and the second that of a cut
    // text, in one picture.
    QTest::newRow("fitting and long")
        << QStringList{QStringLiteral("F1"), repeated(QStringLiteral("W"), 300)} << 40;
}

void tst_celldelegate::cellsLookAsWithTheWholeText()
{
    QFETCH(QStringList, texts);
    QFETCH(int, width);
    QStyledItemDelegate whole;
    CodeCellDelegate bounded;
    const QImage expected = paintTable(&whole, texts, width);
    const QImage got = paintTable(&bounded, texts, width);
    QVERIFY(!expected.isNull());
    // The sizes are compared first because a difference here is reported with its numbers, while
    // the pixel comparison below says only yes or no.
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
}

QTEST_MAIN(tst_celldelegate)
#include "tst_celldelegate.moc"
