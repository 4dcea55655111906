// The key-code table and its header: the grid with its fixed title row and key-number
// column, the row-by-row Enter rule, and the header controls that HeaderMode shows.

#include "D_Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolTip>
#include <QTimer>

#include "CellInput.h"
#include "CodeCellDelegate.h"
#include "CodePage.h"
#include "D_Com.h"
#include "RunFrames.h"
#include "Tick.h"

namespace {

const QColor kCreamRgb(0xFF, 0xFB, 0xF0);

// The grid hands every character key to the window before its standard course.
class KeyGrid : public QTableWidget {
public:
    KeyGrid(int rows, int columns, TfrmMain* owner) : QTableWidget(rows, columns), m_owner(owner) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (state() == EditingState) {
            // A key the open editor left alone: the editor has applied the Enter rule already.
            QTableWidget::keyPressEvent(event);
            return;
        }
        const QString text = event->text();
        if (!text.isEmpty() && m_owner->sGridKeyPress(text.at(0)))
            return;
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState) {
            edit(currentIndex());  // Enter opens the editor when it is closed
            return;
        }
        QTableWidget::keyPressEvent(event);
    }

private:
    TfrmMain* m_owner;
};

// The in-place editor: any length of text, and its keys go through the same Enter rule.
class KeyCellDelegate : public CodeCellDelegate {
public:
    KeyCellDelegate(TfrmMain* owner, QObject* parent) : CodeCellDelegate(parent), m_owner(owner) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setMaxLength(1 << 24);
            const int col = index.column();
            const int row = index.row() + 1;
            TfrmMain* owner = m_owner;
            // The data file separates a row's code from its comment by the first comma.
            const QString reserved = col == 1 ? QStringLiteral(",") : QString();
            line->setValidator(new CellInputValidator(
                line,
                [owner, line, col, row](const QString& refused) {
                    owner->InputRefused(line, owner->Cell(col, 0) + u' ' + QString::number(row), refused);
                },
                reserved));
        }
        return editor;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            if (!text.isEmpty() && m_owner->sGridKeyPress(text.at(0)))
                return true;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Enter's standard course in an open editor, closing it with the typed text, is
                // taken here: the line edit would pass the key on to the grid, where the rule
                // would run a second time.
                auto* editor = static_cast<QWidget*>(object);
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TfrmMain* m_owner;
};

}  // namespace

void TfrmMain::buildGrid()
{
    sGrid = new KeyGrid(keyfile::kKeys, 3, this);
    sGrid->setObjectName(QStringLiteral("sGrid"));
    sGrid->setItemDelegate(new KeyCellDelegate(this, sGrid));
    sGrid->verticalHeader()->hide();
    sGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sGrid->verticalHeader()->setDefaultSectionSize(18);
    sGrid->verticalHeader()->setMinimumSectionSize(18);
    sGrid->horizontalHeader()->setFixedHeight(18);
    sGrid->horizontalHeader()->setHighlightSections(false);
    sGrid->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { padding: 0px 1px; }"));
    sGrid->setColumnWidth(0, 40);
    sGrid->setColumnWidth(1, 135);
    sGrid->setColumnWidth(2, 152);
    sGrid->setShowGrid(true);
    sGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    sGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    sGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    sGrid->setWordWrap(false);
    QPalette palette = sGrid->palette();
    palette.setColor(QPalette::Base, kCreamRgb);
    sGrid->setPalette(palette);
    connect(sGrid, &QTableWidget::currentCellChanged, this, [this](int row, int column, int, int) {
        if (row >= 0 && column == 0) {
            sGrid->setCurrentCell(row, 1);  // the key-number column is fixed
            return;
        }
        sGridSelectCell();
    });
}

void TfrmMain::setUpTable()
{
    sGrid->setHorizontalHeaderLabels(
        {QStringLiteral("KeyNo."), QStringLiteral("RS Code"), QStringLiteral("Comments")});
    sGrid->setRowCount(keyfile::kKeys);
    for (int r = 1; r <= keyfile::kKeys; ++r) {
        auto* number = new QTableWidgetItem(QString::asprintf("%6d", r));
        number->setFlags(Qt::ItemIsEnabled);
        number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        number->setBackground(palette().color(QPalette::Button));
        sGrid->setItem(r - 1, 0, number);
        for (int c = 1; c <= 2; ++c)
            sGrid->setItem(r - 1, c, new QTableWidgetItem);
    }
    sGrid->setCurrentCell(0, 1);
}

QString TfrmMain::Cell(int col, int row) const
{
    if (row == 0) {
        const QTableWidgetItem* title = sGrid->horizontalHeaderItem(col);
        return title ? title->text() : QString();
    }
    const QTableWidgetItem* item = sGrid->item(row - 1, col);
    return item ? item->text() : QString();
}

void TfrmMain::SetCell(int col, int row, const QString& text)
{
    if (row < 1 || row > keyfile::kKeys || col < 1 || col > 2)
        return;
    QTableWidgetItem* item = sGrid->item(row - 1, col);
    if (!item) {
        item = new QTableWidgetItem;
        sGrid->setItem(row - 1, col, item);
    }
    item->setText(keyfile::oneLine(text));
}

int TfrmMain::Row() const
{
    return sGrid->currentRow() + 1;
}

void TfrmMain::SetRow(int row)
{
    sGrid->setCurrentCell(row - 1, std::max(1, sGrid->currentColumn()));
}

int TfrmMain::Col() const
{
    return sGrid->currentColumn();
}

void TfrmMain::SetCol(int col)
{
    sGrid->setCurrentCell(std::max(0, sGrid->currentRow()), col);
}

namespace {
// A display frame. Moving the current row repaints two cells, the title and, once the table
// scrolls, its scroll bar: far more than a command and its acknowledgement take on a fast line.
constexpr qint64 kFollowFrameMs = 16;
// A move held back lands by then even if no further row comes (a slow or silent module).
constexpr int kFollowLateMs = 40;
}  // namespace

void TfrmMain::FollowRow(int row)
{
    m_followRow = row;
    if (!m_followTimer) {
        m_followTimer = new QTimer(this);
        m_followTimer->setSingleShot(true);
        connect(m_followTimer, &QTimer::timeout, this, [this] {
            if (!HoldForFrameJustWritten(m_followTimer, m_followHeld))
                followPending();
        });
    }
    // The move itself runs at the next pass of the event loop: after the caller has sent its
    // command, so the cursor and its repaint keep pace beside the line instead of ahead of it.
    if (m_lastFollowMs < 0 || platform::steadyMs() - m_lastFollowMs >= kFollowFrameMs)
        m_followTimer->start(0);
    else if (!m_followTimer->isActive())
        m_followTimer->start(kFollowLateMs);
}

void TfrmMain::FollowRowNow()
{
    if (m_followTimer)
        m_followTimer->stop();
    followPending();
    m_lastFollowMs = -1;
}

void TfrmMain::followPending()
{
    if (m_followRow == 0)
        return;
    const int row = m_followRow;
    m_followRow = 0;
    m_lastFollowMs = platform::steadyMs();
    SetRow(row);
    runframes::changed(this);
}

void TfrmMain::sGridSelectCell()
{
    m_gridTag = 1;
}

bool TfrmMain::sGridKeyPress(QChar key)
{
    if (m_gridTag == 1) {
        m_gridTag = 2;
        return false;
    }
    if (key == QChar(13) && Row() < RowCount() - 1) {
        m_gridTag = 0;
        // Moving commits and closes an open editor; the Enter then opens the editor in the
        // new cell, as it would in any closed cell.
        SetRow(Row() + 1);
        sGrid->edit(sGrid->currentIndex());
        return true;
    }
    return false;
}

void TfrmMain::InputRefused(QWidget* box, const QString& place, const QString& characters)
{
    // A refused character CP932 holds is one the box reserves: the comma of a code cell.
    QString lacking;
    QString reserved;
    for (const char32_t c : characters.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        (platform::cp932Unholdable(character).isEmpty() ? reserved : lacking) += character;
    }
    QStringList lines;
    if (!lacking.isEmpty())
        lines << QStringLiteral("%1: CP932 で表せない文字は使えません（%2）").arg(place, lacking);
    if (!reserved.isEmpty())
        lines << QStringLiteral("%1: コードに区切り文字は使えません（%2）").arg(place, reserved);
    QApplication::beep();
    QToolTip::showText(box->mapToGlobal(QPoint(0, box->height())), lines.join(u'\n'), box);
}

void TfrmMain::ApplyHeaderMode()
{
    for (QWidget* w : std::initializer_list<QWidget*>{ckID, edtMkCode, lblMkCode, edtIdCode, lblIdCode,
                                                      lblIdText, btnSend, cmbSend})
        w->hide();
    if (HeaderMode == 1) {
        ckID->setChecked(true);
        edtIdCode->show();
        lblIdCode->show();
        lblIdText->show();
    } else if (HeaderMode == 2) {
        ckID->show();
        edtMkCode->show();
        lblMkCode->show();
        ShowIdControls();
        btnSend->show();
        cmbSend->show();
    }
}

void TfrmMain::ShowIdControls()
{
    const bool ticked = ckID->isChecked();
    lblMkCode->setText(ticked ? QStringLiteral("MK(LLHH)") : QStringLiteral("Custom(LLHH)"));
    lblIdCode->setVisible(ticked);
    lblIdText->setVisible(ticked);
    edtIdCode->setVisible(ticked);
}

void TfrmMain::ckIDMouseUp(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        ShowIdControls();
}

void TfrmMain::sBarDblClick()
{
    HeaderMode = HeaderMode == 0 ? 1 : 0;
    ApplyHeaderMode();
}

void TfrmMain::pnlMonitorDblClick()
{
    if (HeaderMode != 1)
        return;
    HeaderMode = 2;
    ApplyHeaderMode();
}

keyfile::KeyTable TfrmMain::TableState() const
{
    keyfile::KeyTable table;
    table.headerMode = HeaderMode;
    table.idTicked = ckID->isChecked();
    table.mkCode = edtMkCode->text();
    table.idCode = edtIdCode->text();
    for (int r = 1; r <= keyfile::kKeys; ++r) {
        table.code[size_t(r)] = Cell(1, r);
        table.comment[size_t(r)] = Cell(2, r);
    }
    return table;
}

void TfrmMain::ApplyTableState(const keyfile::KeyTable& table)
{
    HeaderMode = table.headerMode;
    ckID->setChecked(table.idTicked);
    edtMkCode->setText(keyfile::oneLine(table.mkCode));
    edtIdCode->setText(keyfile::oneLine(table.idCode));
    for (int r = 1; r <= keyfile::kKeys; ++r) {
        SetCell(1, r, table.code[size_t(r)]);
        SetCell(2, r, table.comment[size_t(r)]);
    }
}
