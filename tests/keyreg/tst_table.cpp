// The key-code table and its header: layout, header modes and their switches, the check box
// that follows only the left mouse button, and the row-by-row Enter rule.

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include "KeyregFixture.h"

namespace {

// Which of the header and send controls are shown, as one comparable text.
QString visibleControls(TfrmMain* w)
{
    QStringList shown;
    for (QWidget* c : std::initializer_list<QWidget*>{w->ckID, w->edtMkCode, w->lblMkCode, w->edtIdCode,
                                                      w->lblIdCode, w->lblIdText, w->btnSend, w->cmbSend})
        if (!c->isHidden())
            shown << c->objectName();
    return shown.join(QLatin1Char(' '));
}

void doubleClick(QWidget* target)
{
    QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(2, target->height() / 2));
}

}  // namespace

class TestTable : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void headerModes_data();
    void headerModes();
    void statusBarAndMonitorBarSwitches();
    void checkBoxFollowsTheLeftButtonOnly();
    void enterMovesDownFromRows1To69();
    void firstKeyInAFreshCellNeverMoves();
    void fixedCellsAreNotEditable();
    void followedRowAlwaysLandsOnTheLatest();
};

void TestTable::layout()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QCOMPARE(w->RowCount(), 71);
    QCOMPARE(w->sGrid->columnCount(), 3);
    QCOMPARE(w->Cell(0, 0), QStringLiteral("KeyNo."));
    QCOMPARE(w->Cell(1, 0), QStringLiteral("RS Code"));
    QCOMPARE(w->Cell(2, 0), QStringLiteral("Comments"));
    QCOMPARE(w->Cell(0, 9), QStringLiteral("     9"));
    QCOMPARE(w->sGrid->columnWidth(0), 40);
    QCOMPARE(w->sGrid->columnWidth(1), 135);
    QCOMPARE(w->sGrid->columnWidth(2), 152);
    QCOMPARE(w->sGrid->rowHeight(10), 18);
    QCOMPARE(w->btnWrite->geometry(), QRect(4, 4, 61, 39));
    QCOMPARE(w->edtIdCode->geometry(), QRect(180, 17, 49, 20));
    QCOMPARE(w->ckID->geometry(), QRect(252, 18, 33, 17));
    QCOMPARE(w->lblMkCode->geometry(), QRect(264, 4, 81, 12));
    QCOMPARE(w->edtMkCode->geometry(), QRect(288, 17, 41, 20));
    QCOMPARE(w->edtMkCode->text(), QString());
    QVERIFY(!w->ckID->isChecked());
    QCOMPARE(visibleControls(w), QString());
}

void TestTable::headerModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("tickedAfter");
    QTest::newRow("0") << 0 << false << "" << "Custom(LLHH)" << false;
    QTest::newRow("1 ticks the hidden box") << 1 << false << "edtIdCode lblIdCode lblIdText" << "Custom(LLHH)"
                                            << true;
    QTest::newRow("2 ticked") << 2 << true
                              << "ckID edtMkCode lblMkCode edtIdCode lblIdCode lblIdText btnSend cmbSend"
                              << "MK(LLHH)" << true;
    QTest::newRow("2 unticked") << 2 << false << "ckID edtMkCode lblMkCode btnSend cmbSend" << "Custom(LLHH)"
                                << false;
    QTest::newRow("out of range") << 5 << true << "" << "Custom(LLHH)" << true;
}

void TestTable::headerModes()
{
    QFETCH(int, mode);
    QFETCH(bool, ticked);
    QFETCH(QString, shown);
    QFETCH(QString, caption);
    QFETCH(bool, tickedAfter);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->ckID->setChecked(ticked);
    w->HeaderMode = mode;
    w->ApplyHeaderMode();
    QCOMPARE(visibleControls(w), shown);
    QCOMPARE(w->lblMkCode->text(), caption);
    QCOMPARE(w->ckID->isChecked(), tickedAfter);
}

void TestTable::statusBarAndMonitorBarSwitches()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    doubleClick(w->pnlMonitor);  // from 0: nothing
    QCOMPARE(w->HeaderMode, 0);
    doubleClick(w->sBar);
    QCOMPARE(w->HeaderMode, 1);
    QVERIFY(w->ckID->isChecked());
    doubleClick(w->pnlMonitor);  // from 1: the code box, the ticked box and the send line
    QCOMPARE(w->HeaderMode, 2);
    QCOMPARE(w->lblMkCode->text(), QStringLiteral("MK(LLHH)"));
    QVERIFY(!w->edtIdCode->isHidden());
    QVERIFY(!w->cmbSend->isHidden());
    doubleClick(w->pnlMonitor);  // from 2: nothing
    QCOMPARE(w->HeaderMode, 2);
    doubleClick(w->sBar);  // from 2 to 0, not 1
    QCOMPARE(w->HeaderMode, 0);
    QCOMPARE(visibleControls(w), QString());
    doubleClick(w->sBarPanel1);  // the panels are part of the bar
    QCOMPARE(w->HeaderMode, 1);
}

void TestTable::checkBoxFollowsTheLeftButtonOnly()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->HeaderMode = 2;
    w->ckID->setChecked(false);
    w->ApplyHeaderMode();
    QVERIFY(f.showQuietly());
    QTest::mouseClick(w->ckID, Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
    QVERIFY(w->ckID->isChecked());
    QCOMPARE(w->lblMkCode->text(), QStringLiteral("MK(LLHH)"));
    QVERIFY(!w->edtIdCode->isHidden());
    // the keyboard changes the tick but not the caption
    w->ckID->setFocus();
    QTest::keyClick(w->ckID, Qt::Key_Space);
    QVERIFY(!w->ckID->isChecked());
    QCOMPARE(w->lblMkCode->text(), QStringLiteral("MK(LLHH)"));
    // another button's release leaves everything as it is
    w->ckIDMouseUp(Qt::RightButton);
    QCOMPARE(w->lblMkCode->text(), QStringLiteral("MK(LLHH)"));
    w->ckIDMouseUp(Qt::LeftButton);
    QCOMPARE(w->lblMkCode->text(), QStringLiteral("Custom(LLHH)"));
    QVERIFY(w->edtIdCode->isHidden());
}

void TestTable::enterMovesDownFromRows1To69()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    w->sGrid->setFocus();
    w->SetRow(5);
    QCOMPARE(w->GridTag(), 1);
    QTest::keyClick(w->sGrid, 'A');  // the first key opens the editor and types
    QTRY_VERIFY(QApplication::focusWidget() != w->sGrid);
    QWidget* editor = QApplication::focusWidget();
    QTest::keyClicks(editor, QStringLiteral("BC"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(w->Cell(1, 5), QStringLiteral("ABC"));
    QCOMPARE(w->Row(), 6);
    QCOMPARE(w->Col(), 1);
    // on row 70 Enter never moves
    w->SetRow(70);
    QTest::keyClicks(w->sGrid, QStringLiteral("Z"));
    QTRY_VERIFY(QApplication::focusWidget() != w->sGrid);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(w->Cell(1, 70), QStringLiteral("Z"));
    QCOMPARE(w->Row(), 70);
}

void TestTable::firstKeyInAFreshCellNeverMoves()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    w->sGrid->setFocus();
    w->SetRow(3);
    QTest::keyClick(w->sGrid, Qt::Key_Return);  // the first key: only opens the editor
    QCOMPARE(w->Row(), 3);
    QCOMPARE(w->GridTag(), 2);
    QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr);  // the editor is open
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // the second moves down
    QTRY_COMPARE(w->Row(), 4);
    QCOMPARE(w->GridTag(), 1);
    // The sequence in the grid's terms, without a display: arrival, key, Enter.
    w->SetRow(10);
    QVERIFY(!w->sGridKeyPress(QChar(13)));
    QCOMPARE(w->Row(), 10);
    QVERIFY(w->sGridKeyPress(QChar(13)));
    QCOMPARE(w->Row(), 11);
}

void TestTable::fixedCellsAreNotEditable()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(!(w->sGrid->item(0, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(w->sGrid->item(0, 1)->flags() & Qt::ItemIsEditable);
    QVERIFY(w->sGrid->item(69, 2)->flags() & Qt::ItemIsEditable);
    w->sGrid->setCurrentCell(4, 0);  // the number column hands the cursor to the code column
    QCOMPARE(w->Col(), 1);
    QCOMPARE(w->Row(), 5);
    w->SetCell(1, 0, QStringLiteral("x"));  // titles are not cells
    QCOMPARE(w->Cell(1, 0), QStringLiteral("RS Code"));
}

void TestTable::followedRowAlwaysLandsOnTheLatest()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(f.showQuietly());
    QCOMPARE(w->Row(), 1);
    w->FollowRow(5);  // lands at the next pass of the event loop, once the caller has sent
    QCOMPARE(w->Row(), 1);
    QTRY_COMPARE(w->Row(), 5);
    w->FollowRow(6);
    w->FollowRow(7);
    QTRY_COMPARE(w->Row(), 7);  // held back at most a little, then the latest lands
    w->FollowRow(8);
    w->FollowRow(9);
    w->FollowRowNow();
    QCOMPARE(w->Row(), 9);
    QTest::qWait(100);  // nothing held back may land an older row afterwards
    QCOMPARE(w->Row(), 9);
    QCOMPARE(w->Col(), 1);
}

QTEST_MAIN(TestTable)
#include "tst_table.moc"
