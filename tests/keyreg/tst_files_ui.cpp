// Key-code data files from the window: the first-show reading, Open, Save and New with their
// dialogs, boxes and status texts, a failed save that keeps the old file, and a table that
// comes back from its file unchanged.

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "CodePage.h"
#include "KeyFile.h"
#include "KeyregFixture.h"
#include "ModalResponder.h"

namespace {

// A missing or unreadable file gives an empty array, just as an empty file does, so callers
// compare the result with bytes they expect to find.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly empties an existing file first, which lets a test play another program that replaces
// the table. Without the Text flag, lone CR and LF line ends go out unchanged. The file is closed
// on return.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Answers a file dialog by choosing path.
std::function<void(QWidget*)> choose(const QString& path, QStringList* filters = nullptr, QString* suffix = nullptr)
{
    // The handler runs while the dialog is open. It captures the pointers and not their targets,
    // so filters and suffix have to live until then. The two child names looked up below belong to
    // Qt's own dialog, hence the check that no native one is used.
    return [path, filters, suffix](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        if (filters)
            *filters = dialog->nameFilters();
        if (suffix)
            *suffix = dialog->defaultSuffix();
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        // as a user would: type the name, press the dialog's accept button
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(name && buttons);
        name->setText(path);
        // One handler serves both dialogs: where there is no Save button, the Open button is
        // taken.
        QPushButton* accept = buttons->button(QDialogButtonBox::Save);
        if (!accept)
            accept = buttons->button(QDialogButtonBox::Open);
        QVERIFY(accept);
        accept->click();
    };
}

// Puts in a full table whose file form the tests know. Mode 2 with the box ticked gives both
// header lines, MK:0075 and ID:0C00: the ID number 12 is 000C in hexadecimal, written low byte
// first. Column 1 holds the codes and column 2 the comments of keys 1 to 70.
void fill(TfrmMain* w)
{
    w->HeaderMode = 2;
    w->ApplyHeaderMode();
    w->ckID->setChecked(true);
    w->edtMkCode->setText(QStringLiteral("0075"));
    w->edtIdCode->setText(QStringLiteral("12"));
    for (int r = 1; r <= 70; ++r) {
        w->SetCell(1, r, QStringLiteral("code%1").arg(r));
        w->SetCell(2, r, QStringLiteral("コメント %1").arg(r));
    }
}

}  // namespace

// DataFile is a global in CP932 that names the file in use. The tests compare it to see which file
// would be remembered, and expect it empty where no file was taken up.
class TestFilesUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationName(QString::fromLatin1(kAppTitle)); }
    void firstShowWithoutDataFilePointsAtDat();
    void firstShowReadsTheRememberedFile();
    void saveAndOpenThroughTheDialogs();
    void missingFileOnlyChangesTheStatus();
    void keyNumberThatIsNoIntegerReportsAndKeepsWhatWasRead();
    void failedSaveKeepsTheOldFile();
    void unfitFileIsRefused_data();
    void unfitFileIsRefused();
    void utf8TableIsSavedBackAsUtf8();
    void editorTableOpensWholeAndSavesBackUnchanged_data();
    void editorTableOpensWholeAndSavesBackUnchanged();
    void readingStoppedEarlyIsShownInTheStatusBar();
    void saveAsksWhenTheFileChangedSinceRead_data();
    void saveAsksWhenTheFileChangedSinceRead();
    void saveRefusesWhatIsNoRegularFile_data();
    void saveRefusesWhatIsNoRegularFile();
    void saveTakesUpWhatAKilledSaveLeft_data();
    void saveTakesUpWhatAKilledSaveLeft();
    void newAsksAndClears_data();
    void newAsksAndClears();
};

// With no remembered file, the dialogs start in the Dat folder with no file name, and the status
// text stays empty instead of reporting a failed open.
void TestFilesUi::firstShowWithoutDataFilePointsAtDat()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->FormShow();
    QCOMPARE(w->DialogInitialDir(), f.dir.path() + QStringLiteral("/Dat/"));
    QCOMPARE(w->OpenDialogFileName(), QString());
    QCOMPARE(w->StatusText(1), QString());
}

void TestFilesUi::firstShowReadsTheRememberedFile()
{
    KeyregFixture f(false);
    const QString data = f.dir.filePath(QStringLiteral("table.Csv"));
    // The header lines set the controls: both present give mode 2 and a ticked box, and 0C00 is
    // read low byte first as 000C, which is 12 and shown as "0012". The line of key 2 has no
    // comment field and is still accepted.
    writeFile(data, QByteArray("MK:0075\r\nID:0C00\r\nKC:01,A1,first\r\nKC:02,B2\r\n"));
    writeFile(f.iniPath(), "[FILE]\r\nDataFile=" + platform::toCp932(data) + "\r\n");
    TfrmMain* w = f.createWindow();
    // Put in beforehand so that the count of 0 after the reading proves something.
    w->AddMonitorLine(QStringLiteral("old"));
    w->FormShow();
    QCOMPARE(w->StatusText(1), QStringLiteral("table.Csv"));
    QCOMPARE(w->HeaderMode, 2);
    QVERIFY(w->ckID->isChecked());
    QCOMPARE(w->edtMkCode->text(), QStringLiteral("0075"));
    QCOMPARE(w->edtIdCode->text(), QStringLiteral("0012"));
    QCOMPARE(w->Cell(1, 1), QStringLiteral("A1"));
    QCOMPARE(w->Cell(2, 1), QStringLiteral("first"));
    QCOMPARE(w->Cell(1, 2), QStringLiteral("B2"));
    QCOMPARE(w->MonitorLineCount(), 0);  // reading a file clears the monitor
    QCOMPARE(w->SaveDialogFileName(), data);
    // isHidden() looks at the control's own state; isVisible() would also need the window to be on
    // the screen.
    QVERIFY(!w->edtMkCode->isHidden());
}

void TestFilesUi::saveAndOpenThroughTheDialogs()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->FormShow();
    fill(w);
    const QString path = f.dir.filePath(QStringLiteral("saved.Csv"));
    ModalResponder boxes;
    QStringList filters;
    QString suffix;
    // The answer is set up before trigger(), because the modal dialog has to be closed before
    // trigger() can return.
    boxes.handle(choose(path, &filters, &suffix));
    w->mmSave->trigger();
    QCOMPARE(filters, (QStringList{"カンマ形式ファイル (*.Csv)", "テキストファイル (*.Txt)", "全てのファイル (*.*)"}));
    QCOMPARE(suffix, QStringLiteral("Csv"));
    // Save shows the full path in the status text, while Open, at the end of this test, shows the
    // file name alone.
    QCOMPARE(w->StatusText(1), path);
    QCOMPARE(DataFile, platform::toCp932(path).toStdString());
    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith("MK:0075\r\nID:0C00\r\nKC:01,code1,"));
    // One MK line, one ID line and 70 key lines make 72.
    QCOMPARE(bytes.count("\r\n"), 72);

    // Saving over the file asks first (the dialog's own question).
    QVERIFY(!w->dlgSave->testOption(QFileDialog::DontConfirmOverwrite));
    boxes.clear();
    boxes.handle(choose(path));
    w->mmSave->trigger();
    QCOMPARE(readAll(path), bytes);

    // Everything comes back from the file.
    const keyfile::KeyTable before = w->TableState();
    // The mode, the tick, the MK code and the codes are changed first, so that their equality with
    // the earlier state can come only from the file.
    w->HeaderMode = 0;
    w->ckID->setChecked(false);
    w->edtMkCode->clear();
    for (int r = 1; r <= 70; ++r)
        w->SetCell(1, r, QString());
    boxes.clear();
    boxes.handle(choose(path));
    w->mmOpen->trigger();
    const keyfile::KeyTable after = w->TableState();
    QCOMPARE(after.headerMode, before.headerMode);
    QCOMPARE(after.idTicked, before.idTicked);
    QCOMPARE(after.mkCode, before.mkCode);
    // Typed as "12" and padded to four digits on its way back, so it is compared with the literal
    // and not with the earlier state.
    QCOMPARE(after.idCode, QStringLiteral("0012"));
    QCOMPARE(after.code, before.code);
    QCOMPARE(after.comment, before.comment);
    QCOMPARE(w->StatusText(1), QStringLiteral("saved.Csv"));
}

void TestFilesUi::missingFileOnlyChangesTheStatus()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    w->FormShow();
    fill(w);
    const keyfile::KeyTable before = w->TableState();
    ModalResponder boxes;
    boxes.handle(choose(f.dir.filePath(QStringLiteral("nowhere.Csv"))));
    w->mmOpen->trigger();
    QCOMPARE(w->StatusText(1), QStringLiteral("Can't Open ! ... nowhere.Csv"));
    // The tooltip is the system's own text for ENOENT. It depends on the locale, so the expected
    // text is built in the same way and not spelled out.
    QCOMPARE(w->sBarPanel1->toolTip(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    QCOMPARE(w->TableState().code, before.code);
    QCOMPARE(w->HeaderMode, 2);
    QCOMPARE(DataFile, std::string());
}

void TestFilesUi::keyNumberThatIsNoIntegerReportsAndKeepsWhatWasRead()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    // Filled first, so that an empty cell afterwards means the reader cleared it.
    for (int r = 1; r <= 70; ++r)
        w->SetCell(1, r, QStringLiteral("old"));
    const QString path = f.dir.filePath(QStringLiteral("bad.Csv"));
    // The key number is the two characters behind "KC:". In "KC:1,x" these are "1,", which is what
    // the message quotes.
    writeFile(path, "KC:01,new1\r\nKC:1,x\r\nKC:03,new3\r\n");
    ModalResponder boxes;
    // The error passes through platform::guarded here and has to arrive as exactly one box.
    platform::guarded([&] { w->LoadKeyFile(path); });
    QCOMPARE(int(boxes.seen().size()), 1);
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("'1,' は整数ではありません"));
    QCOMPARE(boxes.seen()[0].title, QString::fromLatin1(kAppTitle));
    QCOMPARE(w->Cell(1, 1), QStringLiteral("new1"));
    QCOMPARE(w->Cell(1, 3), QString());  // cleared before reading; the line after the error is not read
    // The file counts as the one in use even though its reading broke off.
    QCOMPARE(DataFile, platform::toCp932(path).toStdString());
}

void TestFilesUi::failedSaveKeepsTheOldFile()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    fill(w);
    const QString path = f.dir.filePath(QStringLiteral("keep.Csv"));
    const QByteArray old("KC:01,precious\r\n");
    writeFile(path, old);
    // A file-size limit makes the write fail part-way, as a full disk would.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // 200 bytes is far less than 70 key lines need, so the limit strikes in the middle of the
    // table. Only the soft limit is lowered; the hard one stays, so the old value can be set
    // again.
    small.rlim_cur = 200;
    // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the program can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    w->SaveKeyFile(path);
    // Restored at once, because the limit holds for everything this process writes, including the
    // test's own output.
    setrlimit(RLIMIT_FSIZE, &saved);
    QCOMPARE(readAll(path), old);
    QCOMPARE(w->StatusText(1), QStringLiteral("Can't Open ! ... ") + path);
    QCOMPARE(DataFile, std::string());
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), (QStringList{"keep.Csv"}));  // no temporary left

    // A folder that does not exist.
    const QString lost = f.dir.filePath(QStringLiteral("gone/x.Csv"));
    w->SaveKeyFile(lost);
    QCOMPARE(w->StatusText(1), QStringLiteral("Can't Open ! ... ") + lost);
}

// Only a regular file of at most 1 MiB is a table. Anything else is refused before a byte is
// read, without waiting (a FIFO), and so is a file without a single table line; neither is
// remembered, so the next start does not try it.
void TestFilesUi::unfitFileIsRefused_data()
{
    // read says whether the file is accepted, and why is empty if it is. The two size rows fix the
    // limit from both sides: 1048576 bytes pass, 1048577 do not.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("why");  // the status text's tooltip
    const QString notATable = QStringLiteral("no line begins with MK:, ID:, CUSTOM: or KC:");
    QTest::newRow("FIFO") << "fifo" << false << "not a regular file";
    QTest::newRow("1 MiB and a byte") << "large" << false << "larger than 1 MiB";
    QTest::newRow("folder") << "folder" << false << "not a regular file";
    QTest::newRow("text of another kind") << "passwd" << false << notATable;
    QTest::newRow("picture") << "png" << false << notATable;
    // One character that cannot be sent refuses the whole file, including its valid MK line. The
    // reason names the line, the key and the character.
    QTest::newRow("code CP932 cannot send")
        << "umlaut" << false << "line 2 (KC:01,ä,new): the code of key 1 holds ä, which CP932 cannot send";
    QTest::newRow("exactly 1 MiB") << "limit" << true << "";
    QTest::newRow("table behind a byte-order mark") << "bom" << true << "";
}

void TestFilesUi::unfitFileIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(bool, read);
    QFETCH(QString, why);
    KeyregFixture f(false);
    const QString path = f.dir.filePath(QStringLiteral("table.Csv"));
    QByteArray content("KC:01,new\r\n");
    if (kind == "fifo") {
        // Opening a FIFO for reading normally waits for a writer. None comes here, so a reader
        // that simply opened it would hang the test.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "passwd") {
        // The key line behind the foreign first line does not save the file: it is refused as
        // holding no table line.
        writeFile(path, "root:x:0:0:root:/root:/bin/bash\nKC:01,new\n");
    } else if (kind == "png") {
        // The length is given because of the NUL bytes in the data.
        writeFile(path, QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10", 20));
    } else if (kind == "bom") {
        writeFile(path, "\xEF\xBB\xBF" + content);
    } else if (kind == "umlaut") {
        writeFile(path, "\xEF\xBB\xBFMK:0075\r\nKC:01,ä,new\r\n");
    } else {
        // The rest of the file lies behind an empty line, which ends the reading.
        content += "\r\n";
        content += QByteArray(int(keyfile::kFileMax) - content.size() + (kind == "large" ? 1 : 0), 'x');
        writeFile(path, content);
    }
    writeFile(f.iniPath(), "[FILE]\r\nDataFile=" + platform::toCp932(path) + "\r\n");
    TfrmMain* w = f.createWindow();
    // A marker for the state before: a refused file has to leave it standing, an accepted one
    // replaces it.
    w->SetCell(1, 1, QStringLiteral("old"));
    w->FormShow();
    QCOMPARE(w->sBarPanel1->toolTip(), why);
    if (read) {
        QCOMPARE(w->Cell(1, 1), QStringLiteral("new"));
        QCOMPARE(w->StatusText(1), QStringLiteral("table.Csv"));
        QCOMPARE(DataFile, platform::toCp932(path).toStdString());
        return;
    }
    QCOMPARE(w->StatusText(1), QStringLiteral("Can't Open ! ... table.Csv"));
    QCOMPARE(w->Cell(1, 1), QStringLiteral("old"));
    QCOMPARE(DataFile, std::string());
    // The settings file still names the unfit path at this point; writing the settings replaces it
    // with an empty entry.
    SaveSettings();
    QVERIFY(readAll(f.iniPath()).contains("DataFile=\r\n"));

    // Chosen in the open dialog, it does not replace the file in use either.
    const QString other = f.dir.filePath(QStringLiteral("other.Csv"));
    writeFile(other, "KC:01,other\r\n");
    // A good table is in use before the unfit file is tried again, so the second refusal has a
    // table and a DataFile to preserve.
    w->LoadKeyFile(other);
    if (kind == "folder") {
        w->LoadKeyFile(path);  // the dialog itself would open a folder rather than choose it
    } else {
        ModalResponder boxes;
        boxes.handle(choose(path));
        w->mmOpen->trigger();
    }
    QCOMPARE(w->StatusText(1), QStringLiteral("Can't Open ! ... table.Csv"));
    QCOMPARE(w->sBarPanel1->toolTip(), why);
    QCOMPARE(w->Cell(1, 1), QStringLiteral("other"));
    QCOMPARE(DataFile, platform::toCp932(other).toStdString());
    // The next status text comes without the old reason.
    w->LoadKeyFile(other);
    QCOMPARE(w->sBarPanel1->toolTip(), QString());
}

void TestFilesUi::utf8TableIsSavedBackAsUtf8()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    const QString path = f.dir.filePath(QStringLiteral("notepad.Csv"));
    // The encoding stays with the table: a file read as UTF-8 behind a mark is written that way
    // again. Save also writes rows the file did not have, which is why KC:03 appears with both
    // fields empty.
    writeFile(path, "\xEF\xBB\xBFKC:01,A1,最初\r\nKC:02,B2,\r\n");
    w->LoadKeyFile(path);
    QCOMPARE(w->Cell(1, 1), QStringLiteral("A1"));
    QCOMPARE(w->Cell(2, 1), QStringLiteral("最初"));
    w->SetCell(2, 2, QStringLiteral("二番"));
    w->SaveKeyFile(path);
    const QByteArray saved = readAll(path);
    QVERIFY(saved.startsWith("\xEF\xBB\xBFKC:01,A1,最初\r\nKC:02,B2,二番\r\nKC:03,,\r\n"));

    // After New the next file is the program's own CP932 again.
    ModalResponder boxes;
    // "No" clears the codes but keeps the comments, so 最初 is still there to show the encoding: the
    // new file has it as four CP932 bytes, with no mark in front.
    boxes.answer(QMessageBox::No);
    w->mmNew->trigger();
    const QString other = f.dir.filePath(QStringLiteral("new.Csv"));
    w->SaveKeyFile(other);
    QVERIFY(readAll(other).startsWith("KC:01,,\x8D\xC5\x8F\x89\r\n"));
}

// Tables as editors save them: every line end, with and without a UTF-8 mark. The window shows
// all 70 rows, and Save writes back the same bytes.
void TestFilesUi::editorTableOpensWholeAndSavesBackUnchanged_data()
{
    QTest::addColumn<QByteArray>("file");
    // Builds the text with LF and then swaps in the wanted line end. A single arg() fills all
    // three places of %1 with two digits, so row 7 becomes "KC:07,ｺ07,検索 07".
    const auto table = [](const QByteArray& mark, const char* end, bool utf8) {
        QString text = QStringLiteral("MK:0075\nID:0C00\n");
        for (int r = 1; r <= 70; ++r)
            text += QStringLiteral("KC:%1,ｺ%1,検索 %1\n").arg(r, 2, 10, QLatin1Char('0'));
        text.replace(QLatin1Char('\n'), QLatin1String(end));
        return mark + (utf8 ? text.toUtf8() : platform::toCp932(text));
    };
    QTest::newRow("CP932, lone CR (old Mac tools)") << table("", "\r", false);
    QTest::newRow("CP932, LF (vim)") << table("", "\n", false);
    QTest::newRow("UTF-8 with mark, LF (gedit, Kate)") << table("\xEF\xBB\xBF", "\n", true);
    QTest::newRow("UTF-8 with mark, lone CR") << table("\xEF\xBB\xBF", "\r", true);
    // Here the mark and the text disagree. The mark alone must not decide the encoding, and both
    // have to come back on Save as they were.
    QTest::newRow("CP932 behind a UTF-8 mark, CR LF") << table("\xEF\xBB\xBF", "\r\n", false);
}

void TestFilesUi::editorTableOpensWholeAndSavesBackUnchanged()
{
    QFETCH(QByteArray, file);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    const QString path = f.dir.filePath(QStringLiteral("editor.Csv"));
    writeFile(path, file);
    w->LoadKeyFile(path);
    QCOMPARE(w->StatusText(1), QStringLiteral("editor.Csv"));
    QCOMPARE(w->edtMkCode->text(), QStringLiteral("0075"));
    QCOMPARE(w->Cell(1, 1), QStringLiteral("ｺ01"));
    QCOMPARE(w->Cell(2, 35), QStringLiteral("検索 35"));
    QCOMPARE(w->Cell(1, 70), QStringLiteral("ｺ70"));
    // The half-width ｺ is one byte in CP932. The literal is split in two because in "\xBA70" the
    // digits would be taken as part of the hex escape.
    QCOMPARE(platform::toCp932(w->Cell(1, 70)), QByteArray("\xBA"
                                                           "70"));
    w->SaveKeyFile(path);
    QCOMPARE(w->StatusText(1), path);
    // Equal bytes mean that the mark, the encoding, the line ends and the zero-padded key numbers
    // all survived the round trip.
    QCOMPARE(readAll(path), file);
}

void TestFilesUi::readingStoppedEarlyIsShownInTheStatusBar()
{
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    const QString path = f.dir.filePath(QStringLiteral("gap.Csv"));
    writeFile(path, "MK:0075\r\nKC:01,a,\r\n\r\nKC:02,b,\r\n");
    w->LoadKeyFile(path);
    QCOMPARE(w->Cell(1, 1), QStringLiteral("a"));
    QCOMPARE(w->Cell(1, 2), QString());  // the table as read: the rows after the stop are empty
    QCOMPARE(w->StatusText(1), QStringLiteral("gap.Csv (reading stopped at line 3)"));
    QCOMPARE(w->sBarPanel1->toolTip(),
             QStringLiteral("line 3 (an empty line) ends the table before its last key line"));
    QCOMPARE(DataFile, platform::toCp932(path).toStdString());

    // A file read to its end says nothing of the kind.
    writeFile(path, "MK:0075\r\nKC:01,a,\r\nKC:02,b,\r\n\r\n");
    w->LoadKeyFile(path);
    QCOMPARE(w->StatusText(1), QStringLiteral("gap.Csv"));
    QCOMPARE(w->sBarPanel1->toolTip(), QString());
}

// The file last read or saved is replaced without a question while nobody else has changed it;
// once another program (or another window) has, Save asks first.
void TestFilesUi::saveAsksWhenTheFileChangedSinceRead_data()
{
    QTest::addColumn<QString>("change");  // what happens to the file between reading and Save
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("replaced");
    // An answer of 0 means that no box is expected. A save from this window counts as the known
    // state, so saving twice asks nothing, while an edit after the save does. A deleted file
    // leaves nothing to overwrite and is written without a question.
    QTest::newRow("unchanged") << "none" << 0 << false << true;
    QTest::newRow("changed, keep the other's") << "edit" << int(QMessageBox::No) << true << false;
    QTest::newRow("changed, replace it") << "edit" << int(QMessageBox::Yes) << true << true;
    QTest::newRow("saved here, then changed") << "save-then-edit" << int(QMessageBox::No) << true << false;
    QTest::newRow("saved here twice") << "save" << 0 << false << true;
    QTest::newRow("deleted since") << "delete" << 0 << false << true;
}

void TestFilesUi::saveAsksWhenTheFileChangedSinceRead()
{
    QFETCH(QString, change);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, replaced);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    const QString path = f.dir.filePath(QStringLiteral("shared.Csv"));
    writeFile(path, "KC:01,mine,\r\n");
    w->LoadKeyFile(path);
    w->SetCell(1, 1, QStringLiteral("edited"));
    const QByteArray theirs("KC:01,theirs,\r\n");
    // "save-then-edit" meets both this condition and the next, so the file is first saved here and
    // then replaced.
    if (change.startsWith("save"))
        w->SaveKeyFile(path);
    if (change.endsWith("edit"))
        writeFile(path, theirs);
    if (change == "delete")
        QVERIFY(QFile::remove(path));
    // Changed after the first save, so that finding "more" in the file proves that the second save
    // wrote it.
    w->SetCell(1, 2, QStringLiteral("more"));

    ModalResponder boxes;
    if (answer)
        boxes.answer(QMessageBox::StandardButton(answer));
    w->SaveKeyFile(path);
    QCOMPARE(int(boxes.seen().size()), asked ? 1 : 0);
    if (asked) {
        const SeenBox& box = boxes.seen()[0];
        QCOMPARE(box.title, QStringLiteral("確認"));
        QCOMPARE(
            box.text,
            QStringLiteral("shared.Csv は読み込んだ後に他のプログラムで変更されています。上書きしますか？"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    }
    const QByteArray now = readAll(path);
    if (replaced) {
        QVERIFY(now.startsWith("KC:01,edited,\r\nKC:02,more,\r\n"));
        QCOMPARE(w->StatusText(1), path);
    } else {
        QCOMPARE(now, theirs);
    }
}

// Save never turns what stands in the table's place into a regular file, unless it is a link to
// one: editors write through such links too.
void TestFilesUi::saveRefusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("written");
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("character device") << "device" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("link to a FIFO") << "link-fifo" << false;
    // For the two written rows the table goes into real.Csv and the link stays a link. Behind the
    // dangling link, Save creates the file.
    QTest::newRow("link to a regular file") << "link-file" << true;
    QTest::newRow("dangling link") << "link-none" << true;
}

void TestFilesUi::saveRefusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, written);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    fill(w);
    const QString path = f.dir.filePath(QStringLiteral("table.Csv"));
    const QString real = f.dir.filePath(QStringLiteral("real.Csv"));
    const QByteArray pathName = QFile::encodeName(path);
    const QByteArray realName = QFile::encodeName(real);
    mode_t expected = S_IFREG;
    if (kind == "fifo") {
        QVERIFY(::mkfifo(pathName.constData(), 0600) == 0);
        expected = S_IFIFO;
    } else if (kind == "device") {
        // The null device's numbers, made afresh in the test's folder; the suite runs as root.
        if (::mknod(pathName.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("no rights to make a device node here");
        expected = S_IFCHR;
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
        expected = S_IFDIR;
    } else {
        if (kind == "link-fifo")
            QVERIFY(::mkfifo(realName.constData(), 0600) == 0);
        if (kind == "link-file")
            writeFile(real, "KC:01,old,\r\n");
        // The target is relative and is resolved from the link's own folder, so it means the
        // real.Csv beside it.
        QVERIFY(::symlink("real.Csv", pathName.constData()) == 0);
        expected = S_IFLNK;
    }
    w->SaveKeyFile(path);
    struct stat st {};
    // lstat() looks at the link itself, where stat() would follow it. A save that put a new file
    // in the link's place would show up here as S_IFREG.
    QVERIFY(::lstat(pathName.constData(), &st) == 0);
    QCOMPARE(st.st_mode & S_IFMT, expected);
    if (written) {
        QCOMPARE(w->StatusText(1), path);
        QVERIFY(readAll(real).startsWith("MK:0075\r\nID:0C00\r\nKC:01,code1,"));
        return;
    }
    QCOMPARE(w->StatusText(1), QStringLiteral("Can't Open ! ... ") + path);
    QCOMPARE(w->sBarPanel1->toolTip(), QStringLiteral("it is not a regular file"));
    QCOMPARE(DataFile, std::string());
    // The temporary file's name begins with a dot, so it is listed only with QDir::Hidden.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".new")),
             QStringList());
}

// A Save killed between writing its temporary file and renaming it leaves that file behind; the
// next Save takes it up, whatever it holds or is, and leaves nothing beside the table.
void TestFilesUi::saveTakesUpWhatAKilledSaveLeft_data()
{
    QTest::addColumn<QString>("left");
    QTest::newRow("a whole table") << "table";
    QTest::newRow("a larger file, read-only") << "large";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link elsewhere") << "link";
}

void TestFilesUi::saveTakesUpWhatAKilledSaveLeft()
{
    QFETCH(QString, left);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    fill(w);
    const QString path = f.dir.filePath(QStringLiteral("table.Csv"));
    writeFile(path, "KC:01,old,\r\n");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    // This has to be the name Save gives its temporary file: a dot, the table's name and ".new".
    // Under another name the leftover would stay, and the check for it below would fail.
    const QString temp = f.dir.filePath(QStringLiteral(".table.Csv.new"));
    const QString elsewhere = f.dir.filePath(QStringLiteral("elsewhere"));
    if (left == "table") {
        writeFile(temp, "KC:01,from the killed save,\r\n");
    } else if (left == "large") {
        // Longer than the finished table, so a Save that wrote over it without shortening it would
        // leave a tail of x, which the check of the last line would catch.
        writeFile(temp, QByteArray(100000, 'x'));
        QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0400) == 0);
    } else if (left == "fifo") {
        // Opening a FIFO for writing normally waits for a reader, so a Save that simply opened
        // this one would hang.
        QVERIFY(::mkfifo(QFile::encodeName(temp).constData(), 0600) == 0);
    } else {
        // Writing through the link would overwrite this file, so its content is compared at the
        // end.
        writeFile(elsewhere, "untouched");
        QVERIFY(::symlink("elsewhere", QFile::encodeName(temp).constData()) == 0);
    }
    w->SaveKeyFile(path);
    QCOMPARE(w->StatusText(1), path);
    const QByteArray saved = readAll(path);
    QVERIFY(saved.startsWith("MK:0075\r\nID:0C00\r\nKC:01,code1,"));
    QVERIFY(saved.endsWith("KC:70,code70,\x83\x52\x83\x81\x83\x93\x83\x67 70\r\n"));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    // The mask takes in the set-ID and sticky bits as well as the permissions. The table had 0640
    // before the save and must not take the mode of the leftover.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));  // the table keeps its permissions
    // exists() follows links and is false for a dangling one, so the link itself is asked for too.
    QVERIFY(!QFileInfo::exists(temp) && !QFileInfo(temp).isSymLink());
    if (left == "link")
        QCOMPARE(readAll(elsewhere), QByteArray("untouched"));
}

void TestFilesUi::newAsksAndClears_data()
{
    QTest::addColumn<int>("answer");
    // codesCleared also stands for the file name: DataFile and the status text are emptied
    // together with the codes and stay when they stay.
    QTest::addColumn<bool>("codesCleared");
    QTest::addColumn<bool>("commentsCleared");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true << true;
    QTest::newRow("no keeps comments") << int(QMessageBox::No) << true << false;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
}

void TestFilesUi::newAsksAndClears()
{
    QFETCH(int, answer);
    QFETCH(bool, codesCleared);
    QFETCH(bool, commentsCleared);
    KeyregFixture f(false);
    TfrmMain* w = f.createWindow();
    fill(w);
    // No such file exists or is needed: New is only expected to forget the name.
    DataFile = "x.Csv";
    w->SetStatusText(1, QStringLiteral("x.Csv"));
    w->AddMonitorLine(QStringLiteral("kept"));
    ModalResponder boxes;
    boxes.answer(QMessageBox::StandardButton(answer));
    w->mmNew->trigger();
    QCOMPARE(int(boxes.seen().size()), 1);
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("「はい」＝全て新規作成、「いいえ」＝Commentsを残して新規作成、「キャンセル」＝新規作成の中止"));
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("確認"));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Question);
    QCOMPARE(boxes.seen()[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(w->Cell(1, 9).isEmpty(), codesCleared);
    QCOMPARE(w->Cell(2, 9).isEmpty(), commentsCleared);
    QCOMPARE(DataFile.empty(), codesCleared);
    QCOMPARE(w->StatusText(1).isEmpty(), codesCleared);
    // Whatever the answer, the mode, the MK code and the monitor stay. Reading a file, by
    // contrast, clears the monitor.
    QCOMPARE(w->HeaderMode, 2);
    QCOMPARE(w->edtMkCode->text(), QStringLiteral("0075"));
    QCOMPARE(w->MonitorLineCount(), 1);
}

// Creates the QApplication and runs the slots; the moc output below is needed because the class is
// declared in this .cpp file.
QTEST_MAIN(TestFilesUi)
#include "tst_files_ui.moc"
