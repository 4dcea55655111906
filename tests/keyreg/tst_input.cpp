// What a user types, pastes and drops into the main window, with keys sent where real keys go
// (QApplication::focusWidget()) and text pasted through the real clipboard: the Enter rule of
// the table as the open editor sees it, the send line's Enter, and cells and header boxes that
// never hold a line end.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>

#include "CodePage.h"
#include "KeyregFixture.h"
#include "ModalResponder.h"

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The window shown and active, so that keys reach its focus widget.
bool showActive(KeyregFixture& f)
{
    if (!f.showQuietly())
        return false;
    f.window->activateWindow();
    return QTest::qWaitForWindowActive(f.window.get());
}

void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, k, modifiers);
}

// Types text key by key, each key to whatever has the focus at that moment.
void type(const QString& text)
{
    for (QChar c : text) {
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, c.toLatin1());
    }
}

void paste(const QString& text)
{
    QApplication::clipboard()->setText(text);
    key(Qt::Key_V, Qt::ControlModifier);
}

// The open in-place editor of the table, or null when it is closed.
QLineEdit* openEditor(TfrmMain* w)
{
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return editor && w->sGrid->isAncestorOf(editor) ? editor : nullptr;
}

void dropText(QWidget* target, const QString& text)
{
    QMimeData mime;
    mime.setText(text);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

}  // namespace

class TestInput : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("called with an editor that does not belong")));
    }
    void enterRuleRunsOncePerKey();
    void typedCodesMoveDownRowByRow();
    void enterInTheSendLine();
    void pastedLinesNeverSplitTheTable();
    void charactersCp932LacksAreRefusedAtTheBox();
    void dataFileNameCp932CannotHoldIsNotRemembered_data();
    void dataFileNameCp932CannotHoldIsNotRemembered();
    void commaStaysOutOfCodeCells_data();
    void commaStaysOutOfCodeCells();
    void keptLeadByteAndTypedTextAreReadWhole();
    void sendLineTakesTheCellsRules_data();
    void sendLineTakesTheCellsRules();
};

void TestInput::enterRuleRunsOncePerKey()
{
    // From a freshly reached row 1, four Enters: open the editor on 1; move to 2 (editor open);
    // close it on 2 (the first key there); move to 3.
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(showActive(f));
    w->sGrid->setFocus();
    w->SetRow(1);
    QStringList seen;
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Return);
        QTest::qWait(20);  // let any queued commit or close run
        seen << QStringLiteral("%1%2").arg(w->Row()).arg(openEditor(w) ? " open" : " closed");
    }
    QCOMPARE(seen, (QStringList{"1 open", "2 open", "2 closed", "3 open"}));
}

void TestInput::typedCodesMoveDownRowByRow()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    QVERIFY(showActive(f));
    w->sGrid->setFocus();
    w->SetRow(68);
    for (const char* code : {"A1", "B2", "C3"}) {
        type(QLatin1String(code));
        key(Qt::Key_Return);
        QTest::qWait(20);
    }
    QCOMPARE(w->Cell(1, 68), QStringLiteral("A1"));
    QCOMPARE(w->Cell(1, 69), QStringLiteral("B2"));
    QCOMPARE(w->Cell(1, 70), QStringLiteral("C3"));  // Enter on 70 closes the editor, keeping it
    QCOMPARE(w->Row(), 70);
    QVERIFY(!openEditor(w));
    QCOMPARE(w->Col(), 1);
}

void TestInput::enterInTheSendLine()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    w->HeaderMode = 2;
    w->ApplyHeaderMode();
    QVERIFY(showActive(f));
    QVERIFY(OpenPort(true));
    w->cmbSend->setFocus();
    QTRY_VERIFY(QApplication::focusWidget() == w->cmbSend || QApplication::focusWidget() == w->cmbSend->lineEdit());
    type(QStringLiteral("KC:01,A"));
    key(Qt::Key_Return);
    QCOMPARE(w->cmbSend->count(), 1);
    QCOMPARE(w->cmbSend->itemText(0), QStringLiteral("KC:01,A"));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->btnSend));
    QCOMPARE(f.received(150), std::string());  // Enter in the line sends nothing
    key(Qt::Key_Return);                        // Enter on the focused button sends
    QCOMPARE(f.received(1000, 9), std::string("KC:01,A\r\n"));
    QCOMPARE(w->cmbSend->count(), 1);
}

void TestInput::pastedLinesNeverSplitTheTable()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->HeaderMode = 2;
    w->ckID->setChecked(true);
    w->ApplyHeaderMode();
    w->SetCell(1, 70, QStringLiteral("end"));
    w->SetCell(2, 70, QStringLiteral("last row"));
    QVERIFY(showActive(f));

    // a cell: paste through the open editor
    w->sGrid->setFocus();
    w->SetRow(1);
    key(Qt::Key_Return);
    QTRY_VERIFY(openEditor(w));
    paste(QStringLiteral("first\nsecond\r\nthird\r"));
    QCOMPARE(openEditor(w)->text(), QStringLiteral("first second third "));
    key(Qt::Key_Return);
    QTRY_COMPARE(w->Cell(1, 1), QStringLiteral("first second third "));
    // a comment cell: paste into a cell that already has text, in the middle
    w->SetCell(2, 2, QStringLiteral("ab"));
    w->sGrid->setCurrentCell(1, 2);
    key(Qt::Key_F2);
    QTRY_VERIFY(openEditor(w));
    key(Qt::Key_Home);
    key(Qt::Key_Right);
    paste(QStringLiteral("\n\nX\r\n"));
    type(QStringLiteral("Y"));
    QCOMPARE(openEditor(w)->text(), QStringLiteral("a  X Yb"));
    key(Qt::Key_Escape);  // leaves the cell unchanged
    QTRY_VERIFY(!openEditor(w));
    // the header boxes: paste and drop
    w->edtMkCode->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->edtMkCode));
    paste(QStringLiteral("12\n"));
    QCOMPARE(w->edtMkCode->text(), QStringLiteral("12 "));
    dropText(w->edtIdCode, QStringLiteral("5\n6"));
    QCOMPARE(w->edtIdCode->text(), QStringLiteral("5 6"));
    // and text the program sets
    w->SetCell(2, 3, QStringLiteral("x\ny"));
    QCOMPARE(w->Cell(2, 3), QStringLiteral("x y"));

    const QString path = f.dir.filePath(QStringLiteral("pasted.Csv"));
    w->SaveKeyFile(path);
    const QByteArray bytes = readAll(path);
    QCOMPARE(bytes.count('\n'), 72);
    QVERIFY(bytes.startsWith("MK:12 \r\nID:0100\r\nKC:01,first second third ,\r\nKC:02,,ab\r\nKC:03,,x y\r\n"));
    QVERIFY(bytes.endsWith("KC:70,end,last row\r\n"));

    w->SetCell(1, 70, QString());
    w->LoadKeyFile(path);
    QCOMPARE(w->Cell(1, 1), QStringLiteral("first second third "));
    QCOMPARE(w->Cell(1, 70), QStringLiteral("end"));
    QCOMPARE(w->Cell(2, 70), QStringLiteral("last row"));
}

void TestInput::charactersCp932LacksAreRefusedAtTheBox()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->HeaderMode = 1;
    w->ApplyHeaderMode();
    QVERIFY(showActive(f));

    // typed into a cell: the key is refused and the user told there
    w->sGrid->setFocus();
    w->SetRow(3);
    type(QStringLiteral("c"));
    QTRY_VERIFY(openEditor(w));
    QKeyEvent eAcute(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("é"));
    QApplication::sendEvent(QApplication::focusWidget(), &eAcute);
    QCOMPARE(openEditor(w)->text(), QStringLiteral("c"));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("RS Code 3: CP932 で表せない文字は使えません（é）"));
    QToolTip::hideText();
    // pasted: what CP932 lacks goes, a look-alike becomes the character it will read back as
    paste(QStringLiteral("afé 한국 😀 〜ok"));
    QCOMPARE(openEditor(w)->text(), QStringLiteral("caf   ～ok"));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("RS Code 3: CP932 で表せない文字は使えません（é한국😀）"));
    QToolTip::hideText();
    key(Qt::Key_Return);
    QTRY_COMPARE(w->Cell(1, 3), QStringLiteral("caf   ～ok"));
    // a comment cell names its column
    w->sGrid->setCurrentCell(9, 2);
    key(Qt::Key_F2);
    QTRY_VERIFY(openEditor(w));
    paste(QStringLiteral("naïve"));
    QCOMPARE(openEditor(w)->text(), QStringLiteral("nave"));
    QCOMPARE(QToolTip::text(), QStringLiteral("Comments 10: CP932 で表せない文字は使えません（ï）"));
    key(Qt::Key_Return);  // moves down and opens the editor on row 11
    QTRY_COMPARE(w->Cell(2, 10), QStringLiteral("nave"));
    key(Qt::Key_Escape);
    QTRY_VERIFY(!openEditor(w));
    // a header box
    w->edtIdCode->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->edtIdCode));
    paste(QStringLiteral("1€2"));
    QCOMPARE(w->edtIdCode->text(), QStringLiteral("12"));
    QCOMPARE(QToolTip::text(), QStringLiteral("ID No.: CP932 で表せない文字は使えません（€）"));
    // and nothing is refused while the text is whole
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    paste(QString::fromUtf8("無し①"));
    QCOMPARE(w->edtIdCode->text(), QStringLiteral("12無し①"));
    QVERIFY(!QToolTip::isVisible());

    // what is saved is what the table shows, in valid CP932
    const QString path = f.dir.filePath(QStringLiteral("chars.Csv"));
    w->SaveKeyFile(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.contains("\r\nKC:03,caf   \x81\x60ok,\r\n"));
    QVERIFY(bytes.contains("\r\nKC:10,,nave\r\n"));
    QVERIFY(!bytes.contains('?'));
}

void TestInput::dataFileNameCp932CannotHoldIsNotRemembered_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("lost");  // empty: remembered
    QTest::newRow("save, e acute") << true << QStringLiteral("café.Csv") << QStringLiteral("é");
    QTest::newRow("open, hangul") << false << QStringLiteral("표.Csv") << QStringLiteral("표");
    QTest::newRow("save, wave dash look-alike") << true << QStringLiteral("a〜b.Csv") << QStringLiteral("〜");
    QTest::newRow("save, Japanese") << true << QStringLiteral("表～ソ.Csv") << QString();
}

void TestInput::dataFileNameCp932CannotHoldIsNotRemembered()
{
    QFETCH(bool, save);
    QFETCH(QString, name);
    QFETCH(QString, lost);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->SetCell(1, 1, QStringLiteral("one"));
    const QString path = f.dir.filePath(name);
    if (!save) {  // the file to open
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("KC:01,one,\r\n");
    }
    DataFile = "before.Csv";
    ModalResponder boxes;
    if (save)
        w->SaveKeyFile(path);
    else
        w->LoadKeyFile(path);
    QCOMPARE(w->Cell(1, 1), QStringLiteral("one"));
    QVERIFY(QFile::exists(path));  // the file itself is written or read as asked
    if (lost.isEmpty()) {
        QCOMPARE(boxes.seen().size(), size_t(0));
        QCOMPARE(platform::fromCp932(QByteArray::fromStdString(DataFile)), path);
        return;
    }
    QVERIFY(boxes.waitForBoxes(1));
    const SeenBox& box = boxes.seen().front();
    QCOMPARE(box.title, QStringLiteral("確認"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, QStringLiteral("ファイル名に CP932 で表せない文字（%1）があるため、"
                                      "次回の起動時にはこのファイルを読み込みません。\n%2")
                           .arg(lost, path));
    QCOMPARE(DataFile, std::string());
}

void TestInput::commaStaysOutOfCodeCells_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");  // empty: none
    const QString comma = QStringLiteral("RS Code 1: コードに区切り文字は使えません（,）");
    QTest::newRow("code, typed") << 1 << false << QStringLiteral("A,B,") << QStringLiteral("AB") << comma;
    QTest::newRow("code, pasted") << 1 << true << QStringLiteral("KC:01,A,B") << QStringLiteral("KC:01AB")
                                  << comma;
    QTest::newRow("code, pasted with a character CP932 lacks")
        << 1 << true << QStringLiteral("x,é") << QStringLiteral("x")
        << QStringLiteral("RS Code 1: CP932 で表せない文字は使えません（é）\n") + comma;
    QTest::newRow("comment, typed") << 2 << false << QStringLiteral("a,b") << QStringLiteral("a,b")
                                    << QString();
    QTest::newRow("comment, pasted") << 2 << true << QStringLiteral(",,") << QStringLiteral(",,")
                                     << QString();
}

void TestInput::commaStaysOutOfCodeCells()
{
    QFETCH(int, column);
    QFETCH(bool, pasted);
    QFETCH(QString, input);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->SetCell(1, 1, QStringLiteral("K"));
    w->SetCell(2, 1, QStringLiteral("c"));
    QVERIFY(showActive(f));
    w->sGrid->setFocus();
    w->sGrid->setCurrentCell(0, column);
    key(Qt::Key_F2);
    QTRY_VERIFY(openEditor(w));
    openEditor(w)->clear();
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    if (pasted)
        paste(input);
    else
        type(input);
    QCOMPARE(openEditor(w)->text(), shown);
    if (tip.isEmpty()) {
        QVERIFY(!QToolTip::isVisible());
    } else {
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tip);
    }
    key(Qt::Key_Return);
    QTRY_COMPARE(w->Cell(column, 1), shown);

    // the row comes back from its file as the table showed it
    const QString path = f.dir.filePath(QStringLiteral("comma.Csv"));
    w->SaveKeyFile(path);
    const QString code = w->Cell(1, 1);
    const QString comment = w->Cell(2, 1);
    w->SetCell(1, 1, QStringLiteral("before"));
    w->SetCell(2, 1, QStringLiteral("before"));
    w->LoadKeyFile(path);
    QCOMPARE(w->Cell(1, 1), code);
    QCOMPARE(w->Cell(2, 1), comment);
}

void TestInput::keptLeadByteAndTypedTextAreReadWhole()
{
    // Rows whose cells hold a lone lead byte 81h, as a file can: "@" typed after it makes the
    // pair 81 40, the ideographic space, and the cell shows that before it is saved. The lead
    // byte ED does not pair so: ED 40 is kept as bytes and reads back as typed.
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    const QString path = f.dir.filePath(QStringLiteral("lead.Csv"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("KC:01,\x81,\x81\r\nKC:02,\xED,\r\n");
    }
    w->LoadKeyFile(path);
    QCOMPARE(w->Cell(1, 1), QString(QChar(0xF781)));
    QVERIFY(showActive(f));
    w->sGrid->setFocus();
    const QString space(QChar(0x3000));
    const struct {
        int column, row;
        QString typed, shown;
    } edits[] = {
        {1, 1, QStringLiteral("@"), space},
        {2, 1, QStringLiteral("@x"), space + u'x'},
        {1, 2, QStringLiteral("@"), QString(QChar(0xF7ED)) + u'@'},
    };
    for (const auto& edit : edits) {
        w->sGrid->setCurrentCell(edit.row - 1, edit.column);
        key(Qt::Key_F2);
        QTRY_VERIFY(openEditor(w));
        key(Qt::Key_End);  // the editor opens with its text selected
        type(edit.typed);
        QCOMPARE(openEditor(w)->text(), edit.shown);
        QCOMPARE(openEditor(w)->cursorPosition(), int(edit.shown.size()));
        w->sGrid->setCurrentCell(9, 1);  // moving away keeps the edit
        QTRY_VERIFY(!openEditor(w));
        QCOMPARE(w->Cell(edit.column, edit.row), edit.shown);
    }
    w->SaveKeyFile(path);
    QVERIFY(readAll(path).startsWith("KC:01,\x81\x40,\x81\x40x\r\nKC:02,\xED@,\r\n"));
    for (const auto& edit : edits)
        w->SetCell(edit.column, edit.row, QStringLiteral("before"));
    w->LoadKeyFile(path);
    for (const auto& edit : edits)
        QCOMPARE(w->Cell(edit.column, edit.row), edit.shown);
}

void TestInput::sendLineTakesTheCellsRules_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");  // empty: none
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("line ends") << QStringLiteral("AB\nCD\r\nEF\r") << QStringLiteral("AB CD EF ") << QString()
                               << QByteArray("AB CD EF \r\n");
    QTest::newRow("lacking") << QStringLiteral("KC:01,é😀A") << QStringLiteral("KC:01,A")
                             << QStringLiteral("Send: CP932 で表せない文字は使えません（é😀）")
                             << QByteArray("KC:01,A\r\n");
    QTest::newRow("look-alike") << QStringLiteral("〜") << QStringLiteral("～") << QString()
                                << QByteArray("\x81\x60\r\n");
    QTest::newRow("commas are the line's own") << QStringLiteral("KC:01,A,B") << QStringLiteral("KC:01,A,B")
                                               << QString() << QByteArray("KC:01,A,B\r\n");
    QTest::newRow("kept lead byte and @") << QString(QChar(0xF781)) + u'@' << QStringLiteral("\u3000")
                                          << QString() << QByteArray("\x81\x40\r\n");
}

void TestInput::sendLineTakesTheCellsRules()
{
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    QFETCH(QByteArray, sent);
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    w->HeaderMode = 2;
    w->ApplyHeaderMode();
    QVERIFY(showActive(f));
    QVERIFY(OpenPort(true));
    w->cmbSend->setFocus();
    QTRY_VERIFY(QApplication::focusWidget() == w->cmbSend ||
                QApplication::focusWidget() == w->cmbSend->lineEdit());
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    paste(pasted);
    QCOMPARE(w->cmbSend->currentText(), shown);
    if (tip.isEmpty()) {
        QVERIFY(!QToolTip::isVisible());
    } else {
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tip);
    }
    key(Qt::Key_Return);  // records the line and moves to Send
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->btnSend));
    key(Qt::Key_Return);
    QCOMPARE(QByteArray::fromStdString(f.received(1000, size_t(sent.size()))), sent);
    QCOMPARE(f.received(150), std::string());  // one command, nothing after it
    QCOMPARE(w->cmbSend->count(), 1);
    QCOMPARE(w->cmbSend->itemText(0), shown);
}

QTEST_MAIN(TestInput)
#include "tst_input.moc"
