// The install menu's window end to end: the layout and show-time set-up from the settings file
// (none, full, the MCP2221 rule with its case, a failing comment or picture load that stops the
// later steps), the buttons starting stand-in installers with the command lines they form, the
// failure box, relative paths against the working folder, the mend that keeps the window
// repainting but deaf to input while an installer runs, the tab order and the close button.

#include "AppError.h"
#include "D_Main.h"
#include "LaunchFixture.h"
#include "MenuApplication.h"
#include "ModalResponder.h"
#include "Controls.h"
#include "Pictures.h"

#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using launchpanel::PictureBox;

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void laidOut();
    void noSettingsFile();
    void fullSettings();
    void quotedAndPaddedValues();
    void driverChoice_data();
    void driverChoice();
    void commentLoadFails();
    void oversizedSettingsFileGivesDefaults();
    void pictureLoadFails();
    void emptyAppFile();
    void missingInstaller();
    void relativePaths();
    void disabledWhileRunning();
    void documentsNeverDisabled();
    void disabledInstallButtonsLookDisabled();
    void failureBoxTitleIsExactlyWarnning();
    void metacharactersStayText();
    void commentClickMovesFocus();
    void tabOrder();
    void closeButton();

private:
    // Without a name this gives the folder itself, with one a path inside it; nothing is created.
    QString root(const QString& name = QString()) const
    {
        return name.isEmpty() ? m_root->path() : m_root->filePath(name);
    }
    QString work(const QString& name = QString()) const
    {
        return name.isEmpty() ? m_root->filePath("work") : m_root->filePath("work/" + name);
    }
    // Adds the [FILE] line itself, so callers pass bare keys. The result tells whether the file
    // was written, which is why the calls sit in QVERIFY.
    bool ini(const QStringList& lines)
    {
        return lptest::writeIni(root("launchpanel.ini"), QStringList{"[FILE]"} + lines);
    }
    TfrmMain* showMenu();
    // Searches the whole tree below the form, so nesting does not matter. It gives null when no
    // child has both this name and this type, and it needs a form, so showMenu() comes first.
    template <typename T> T* child(const char* name)
    {
        return m_form->findChild<T*>(QString::fromLatin1(name));
    }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<TfrmMain> m_form;
    std::unique_ptr<ModalResponder> m_responder;
    // The current folder and PATH belong to the whole process, so the values from before the first
    // test are kept here and put back after each one.
    QString m_oldCwd;
    QByteArray m_oldPath;
};

// Runs once, before the first init(), so the folder and PATH saved here are still the untouched
// ones.
void TestWindow::initTestCase()
{
    launchpanel::prepareApplication();
    m_oldCwd = QDir::currentPath();
    m_oldPath = qgetenv("PATH");
}

void TestWindow::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // The folder must exist before the next line, as the process cannot change into a missing one.
    QVERIFY(QDir().mkpath(work()));
    QVERIFY(QDir::setCurrent(work()));
    // Puts the program into root, so its settings are sought at root/launchpanel.ini and the
    // default installer below root, not below work.
    platform::setProgramFilePathForTests(root("launchpanel"));
    // A stand-in folder opener in front of PATH, so "Documents" never reaches a real desktop.
    QVERIFY(lptest::writeInstaller(root("bin/xdg-open"), root("opener.txt")));
    // The saved PATH is extended, not the current one, so the folders of earlier tests do not pile
    // up.
    qputenv("PATH", QFile::encodeName(root("bin")) + ":" + m_oldPath);
    // A new responder for each test starts with an empty list of boxes, so counts in seen() cover
    // one test only.
    m_responder = std::make_unique<ModalResponder>();
}

void TestWindow::cleanup()
{
    // The form goes first, while the responder, the folders and PATH it was working with are still
    // there.
    m_form.reset();
    m_responder.reset();
    qputenv("PATH", m_oldPath);
    // The process has to leave work before the folder is deleted: Windows refuses to remove a
    // current folder, and elsewhere the process would be left in one that is gone.
    QDir::setCurrent(m_oldCwd);
    m_root.reset();
}

// Makes a new form and waits until the window system shows it. A null result stands for a window
// that never appeared; QVERIFY in here would only leave this helper, so the check is left to the
// calling test. The form stays owned by m_form, and the pointer returned is good until cleanup().
TfrmMain* TestWindow::showMenu()
{
    m_form = std::make_unique<TfrmMain>();
    m_form->show();
    if (!QTest::qWaitForWindowExposed(m_form.get()))
        return nullptr;
    return m_form.get();
}

void TestWindow::laidOut()
{
    QVERIFY(showMenu());
    QVERIFY(m_form->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(m_form->size(), QSize(697, 329));
    // Equal limits mean that the window cannot be resized.
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    QCOMPARE(m_form->windowTitle(), launchpanel::kApplicationTitle);
    QCOMPARE(m_form->palette().color(QPalette::Window), QColor(0, 0, 255));
    const QRect screen = m_form->screen()->geometry();
    // Halves are rounded to whole pixels, so the two centres may differ by one.
    QVERIFY(qAbs(m_form->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(m_form->geometry().center().y() - screen.center().y()) <= 1);

    // Places are relative to the parent widget, so lblApp and lblDoc can both sit at 8, 8 in their
    // own panels. pnlBase leaves a 2-pixel border all round: 697 - 4 = 693 and 329 - 4 = 325.
    const struct
    {
        const char* name;
        QRect place;
    } places[] = {
        {"pnlBase", {2, 2, 693, 325}},  {"lblTitle", {36, 16, 413, 39}},  {"imgLogo", {540, 12, 129, 53}},
        {"gboxUSB", {28, 68, 645, 61}}, {"memoUSB", {8, 16, 481, 37}},    {"rb32", {500, 40, 53, 17}},
        {"rb64", {578, 40, 53, 17}},    {"gboxApp", {28, 140, 645, 137}}, {"pnlTJ", {8, 20, 143, 109}},
        {"imgApp", {4, 4, 135, 101}},   {"pnlApp", {160, 20, 477, 53}},   {"lblApp", {8, 8, 321, 41}},
        {"btnApp", {336, 4, 136, 45}},  {"pnlDoc", {160, 76, 477, 53}},   {"lblDoc", {8, 8, 321, 37}},
        {"btnDoc", {336, 4, 136, 45}},  {"btnClose", {584, 288, 75, 25}}};
    for (const auto& p : places) {
        QWidget* w = child<QWidget>(p.name);
        QVERIFY2(w, p.name);
        QCOMPARE(w->geometry(), p.place);
    }
    // These two are left out of the table because their size depends on the settings: btnUSB is 25
    // or 41 high, and the width of btnURL changes in the last set-up step.
    QCOMPARE(child<QWidget>("btnUSB")->pos(), QPoint(496, 12));
    QCOMPARE(child<QWidget>("btnURL")->pos(), QPoint(28, 288));
    QCOMPARE(child<QWidget>("btnURL")->height(), 25);

    QCOMPARE(child<QLabel>("lblTitle")->text(), launchpanel::kApplicationTitle);
    QCOMPARE(child<QLabel>("lblTitle")->font().pixelSize(), 32);
    QCOMPARE(child<QLabel>("lblTitle")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(child<QPushButton>("btnClose")->text(), QString("閉じる"));
    QCOMPARE(child<QPushButton>("btnApp")->text(), QString("App. Install"));
    QCOMPARE(child<QPushButton>("btnDoc")->text(), QString("Documents"));
    QCOMPARE(child<QPushButton>("btnUSB")->text(), QString("Driver Install"));
    QCOMPARE(child<QGroupBox>("gboxUSB")->title(), QString(" USB Driver "));
    QVERIFY(child<QGroupBox>("gboxUSB")->font().bold());
    QVERIFY(child<QRadioButton>("rb32")->font().bold());
    // Qt hands a parent's font down to its children, so the button and the comment need a plain
    // font of their own inside the bold group box.
    QVERIFY(!child<QPushButton>("btnUSB")->font().bold());
    QVERIFY(!child<QPlainTextEdit>("memoUSB")->font().bold());
    QVERIFY(child<QGroupBox>("gboxApp")->font().bold());
    QCOMPARE(child<QGroupBox>("gboxApp")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(child<launchpanel::Panel>("pnlTJ")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(child<launchpanel::Panel>("pnlTJ")->font().bold());
    // The label sits in the bold, red application group, yet it must be plain and black.
    QVERIFY(!child<QLabel>("lblApp")->font().bold());
    QCOMPARE(child<QLabel>("lblApp")->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    QCOMPARE(child<QPushButton>("btnApp")->font().pixelSize(), 12);
    QCOMPARE(child<launchpanel::SpeedButton>("btnURL")->glyph().size(), QSize(80, 19));
    QCOMPARE(child<launchpanel::SpeedButton>("btnURL")->glyph().depth(), 24);
    QCOMPARE(launchpanel::programIconPicture().size(), QSize(32, 32));
    QVERIFY(launchpanel::programIconPicture().colorCount() <= 16);
}

void TestWindow::noSettingsFile()
{
    QVERIFY(lptest::writeInstaller(root("vrkApp/Setup.exe"), root("setup.txt"), 3));
    QVERIFY(showMenu());
    QVERIFY(m_responder->seen().empty());
    QVERIFY(child<PictureBox>("imgLogo")->picture().isNull());
    QVERIFY(!child<QGroupBox>("gboxUSB")->isVisible());
    QCOMPARE(child<QGroupBox>("gboxApp")->title(), QString(" Application "));
    QCOMPARE(child<QGroupBox>("gboxApp")->geometry(), QRect(28, 140, 645, 137)); // nothing moves up
    QVERIFY(!child<PictureBox>("imgApp")->isVisible());
    QCOMPARE(child<launchpanel::Panel>("pnlTJ")->caption(), QString("None Image"));
    QVERIFY(
        child<QLabel>("lblApp")->text().startsWith("本アプリケーションのインストールを実行します。  既に"));
    QVERIFY(!child<QWidget>("pnlDoc")->isVisible());
    // 100 is the width when no URL_ADRS is set; the other tests meet 400 with an address and 537
    // when the step did not run.
    QCOMPARE(child<QWidget>("btnURL")->width(), 100);
    QVERIFY(child<QPushButton>("btnClose")->isVisible());

    // The click returns only after the started program has ended, so its record can be read at
    // once.
    child<QPushButton>("btnApp")->click();
    const lptest::Record rec = lptest::readRecord(root("setup.txt"));
    QVERIFY(rec.exists);
    QCOMPARE(rec.program, root("vrkApp/Setup.exe"));
    // The installer lies below root but runs in work: it gets the menu's current folder, not its
    // own.
    QCOMPARE(rec.cwd, work());
    QVERIFY(rec.arguments.isEmpty());
    QVERIFY(m_responder->seen().empty()); // the exit code 3 goes unnoticed
    QVERIFY(child<QPushButton>("btnApp")->isEnabled());
}

void TestWindow::fullSettings()
{
    QImage logo(60, 20, QImage::Format_RGB32);
    logo.fill(QColor(0, 255, 0)); // the lower-left colour: drawn transparent
    // The painter is a temporary that ends with this statement, so the painting is finished before
    // the image is saved. Columns 0 to 19 stay green, 20 to 59 turn red.
    QPainter(&logo).fillRect(20, 0, 40, 20, QColor(255, 0, 0));
    // In a new work folder img does not exist yet, so the first save fails and the second part
    // makes the folder and saves again.
    QVERIFY(logo.save(work("img/logo.bmp"), "BMP") ||
            (QDir().mkpath(work("img")) && logo.save(work("img/logo.bmp"), "BMP")));
    QImage app(200, 100, QImage::Format_RGB32);
    app.fill(QColor(0, 0, 200));
    QVERIFY(app.save(work("img/app.jpg"), "JPEG"));
    QVERIFY(
        lptest::writeBytes(work("drv/MCP2221/readme.txt"), platform::toCp932("USBドライバの説明\r\n二行目")));
    QVERIFY(QDir().mkpath(work("docs")));
    QVERIFY(
        ini({"VRK_LOGO=img\\logo.bmp", "APP_NAME= VRK Tool 2 ", "APP_IMG_=img\\app.jpg",
             "APP_CMT_=アプリの説明", "USB_PATH=drv\\MCP2221\\", "USB_FILE=setup.sh", "USB_CMT_=readme.txt",
             "DOC_PATH=docs", "DOC_CMT_=説明書のフォルダー", "URL_ADRS=https://example.invalid/"}));
    QVERIFY(showMenu());
    QVERIFY(m_responder->seen().empty());

    auto* imgLogo = child<PictureBox>("imgLogo");
    // The 60 x 20 logo is stretched to fill its box without keeping its proportions. The colour
    // border moves from column 20 to 20 * 129 / 60 = 43, so column 10 is transparent and column
    // 100 is red.
    QCOMPARE(imgLogo->picture().size(), QSize(129, 53));
    QCOMPARE(qAlpha(imgLogo->picture().pixel(10, 26)), 0);
    QCOMPARE(imgLogo->picture().pixel(100, 26), qRgba(255, 0, 0, 255));
    QCOMPARE(child<QGroupBox>("gboxApp")->title(), QString("VRK Tool 2"));
    auto* imgApp = child<PictureBox>("imgApp");
    QVERIFY(imgApp->isVisible());
    QCOMPARE(imgApp->picture().size(), QSize(200, 100));
    // This picture keeps its proportions: 200 x 100 fitted to a width of 135 gives a height of
    // 67.5, cut to 67, and (101 - 67) / 2 = 17 centres it in the 101-pixel box.
    QCOMPARE(imgApp->pictureRect(), QRect(0, 17, 135, 67));
    QCOMPARE(child<QLabel>("lblApp")->text(), QString("アプリの説明"));
    QVERIFY(child<QWidget>("pnlDoc")->isVisible());
    QCOMPARE(child<QLabel>("lblDoc")->text(), QString("説明書のフォルダー"));
    QVERIFY(child<QGroupBox>("gboxUSB")->isVisible());
    // The file is CP932 with CR LF; the text box gives its lines back with a bare LF.
    QCOMPARE(child<QPlainTextEdit>("memoUSB")->toPlainText(), QString("USBドライバの説明\n二行目"));
    QVERIFY(child<QRadioButton>("rb32")->isVisible());
    QVERIFY(child<QRadioButton>("rb32")->isChecked());
    // The button starts at 12, so with 25 it ends at 37, clear of the radio buttons at 40.
    QCOMPARE(child<QWidget>("btnUSB")->height(), 25);
    QCOMPARE(child<QWidget>("btnURL")->width(), 400);

    // The logo's transparent part shows the panel behind it, the rest its own red.
    const QImage shot = m_form->grab().toImage();
    // grab() starts at the form's corner, so the place of pnlBase, 2, 2, is added to the logo's
    // place inside it.
    const QPoint logoAt = QPoint(2 + 540, 2 + 12);
    QCOMPARE(shot.pixelColor(logoAt + QPoint(10, 26)), QColor(240, 240, 240));
    QCOMPARE(shot.pixelColor(logoAt + QPoint(100, 26)), QColor(255, 0, 0));

    // The word mark lies 4 pixels from the URL button's left edge.
    auto* url = child<launchpanel::SpeedButton>("btnURL");
    const QImage button = url->grab().toImage();
    const QImage mark = url->glyph();
    // The mark is centred in height: (25 - 19) / 2 = 3 rows above it.
    const int y0 = (url->height() - 19) / 2;
    int same = 0;
    // Counting the equal pixels gives one comparison at the end, and a failure shows how many of
    // the 1520 matched.
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 80; ++x)
            same += button.pixel(4 + x, y0 + y) == mark.pixel(x, y) ? 1 : 0;
    QCOMPARE(same, 80 * 19);

    // Documents hands the folder to the folder opener.
    child<QPushButton>("btnDoc")->click();
    // The command line begins with explorer.exe, but the opener receives the folder alone.
    const lptest::Record rec = lptest::readRecord(root("opener.txt"));
    QVERIFY(rec.exists);
    QCOMPARE(rec.arguments, QStringList{"docs"});
}

void TestWindow::quotedAndPaddedValues()
{
    // The folder has a blank in its name. A split of the command line at the first blank would
    // look for a program called inst.
    QVERIFY(lptest::writeInstaller(work("inst dir/go.sh"), root("go.txt")));
    // The blanks outside the quotes go, those inside stay part of the name. For APP_FILE the
    // single quotes go as well, so --flag ends up as an argument and not in quotes.
    QVERIFY(ini({"APP_NAME = \"  Padded name  \"  ", "APP_FILE=\t 'inst dir\\go.sh --flag' \t",
                 "APP_CMT_=  text  "}));
    QVERIFY(showMenu());
    QCOMPARE(child<QGroupBox>("gboxApp")->title(), QString("  Padded name  "));
    QCOMPARE(child<QLabel>("lblApp")->text(), QString("text"));
    child<QPushButton>("btnApp")->click();
    const lptest::Record rec = lptest::readRecord(root("go.txt"));
    QVERIFY(rec.exists);
    QCOMPARE(rec.program, work("inst dir/go.sh"));
    QCOMPARE(rec.arguments, QStringList{"--flag"});
}

void TestWindow::driverChoice_data()
{
    QTest::addColumn<QString>("usbPath");
    QTest::addColumn<bool>("choose64");
    QTest::addColumn<bool>("choice");
    QTest::addColumn<QString>("started"); // below the working folder

    QTest::newRow("MCP2221, 32bit") << "drv\\MCP2221\\" << false << true << "drv/MCP2221/x86/inst.sh";
    QTest::newRow("MCP2221, 64bit") << "drv\\MCP2221\\" << true << true << "drv/MCP2221/x64/inst.sh";
    // rb64 is checked although it is hidden; the selection must have no effect, so neither x86 nor
    // x64 appears in the path.
    QTest::newRow("mcp2221 lower case") << "drv\\mcp2221\\" << true << false << "drv/mcp2221/inst.sh";
}

void TestWindow::driverChoice()
{
    QFETCH(QString, usbPath);
    QFETCH(bool, choose64);
    QFETCH(bool, choice);
    QFETCH(QString, started);
    // The installer exists only at the expected place, so a wrong subfolder would start nothing
    // and leave no record.
    QVERIFY(lptest::writeInstaller(work(started), root("usb.txt")));
    // The note lies directly in USB_PATH, also when the installer is in x86 or x64: the choice
    // does not touch the comment's path.
    QVERIFY(lptest::writeBytes(work(QString(usbPath).replace('\\', '/') + "note.txt"), "driver note"));
    QVERIFY(ini({"USB_PATH=" + usbPath, "USB_FILE=inst.sh /q", "USB_CMT_=note.txt"}));
    QVERIFY(showMenu());
    QVERIFY(m_responder->seen().empty());
    QCOMPARE(child<QRadioButton>("rb32")->isVisible(), choice);
    QCOMPARE(child<QRadioButton>("rb64")->isVisible(), choice);
    // Without radio buttons the driver button takes the free height, 41 instead of 25.
    QCOMPARE(child<QWidget>("btnUSB")->height(), choice ? 25 : 41);
    QCOMPARE(child<QWidget>("btnUSB")->width(), 136);
    QCOMPARE(child<QPlainTextEdit>("memoUSB")->toPlainText(), QString("driver note"));
    if (choose64)
        child<QRadioButton>("rb64")->setChecked(true);
    child<QPushButton>("btnUSB")->click();
    const lptest::Record rec = lptest::readRecord(root("usb.txt"));
    QVERIFY(rec.exists);
    QCOMPARE(rec.program, work(started));
    QCOMPARE(rec.arguments, QStringList{"/q"});
    QVERIFY(child<QPushButton>("btnUSB")->isEnabled());
}

void TestWindow::commentLoadFails()
{
    QVERIFY(QDir().mkpath(work("drv/MCP2221")));
    // With USB_CMT_ empty the comment's path is USB_PATH alone, a folder, which cannot be read as
    // a text. URL_ADRS is set so that the URL step would show if it ran.
    QVERIFY(ini({"USB_PATH=drv\\MCP2221\\", "USB_FILE=inst.sh", "USB_CMT_=", "URL_ADRS=set"}));
    QVERIFY(showMenu());
    QCOMPARE(int(m_responder->seen().size()), 1);
    const SeenBox& box = m_responder->seen().front();
    QCOMPARE(box.title, launchpanel::kApplicationTitle);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.contains("drv/MCP2221/"), qPrintable(box.text));
    // The steps before the failing load ran, the ones after it did not.
    QVERIFY(child<QRadioButton>("rb32")->isVisible());
    QCOMPARE(child<QWidget>("btnUSB")->height(), 25);
    // This is the text the box has from the start, still there because the load failed.
    QCOMPARE(child<QPlainTextEdit>("memoUSB")->toPlainText(), QString("USB_Driver_Comment.Txt"));
    // 537 is the width from the layout; the URL step would have changed it.
    QCOMPARE(child<QWidget>("btnURL")->width(), 537);
    QVERIFY(m_form->isVisible());
    // The form must still be shown, and centred, after the failure.
    const QRect screen = m_form->screen()->geometry();
    QVERIFY(qAbs(m_form->geometry().center().x() - screen.center().x()) <= 1);
}

void TestWindow::oversizedSettingsFileGivesDefaults()
{
    // A settings file of 2 MiB whose first lines would set everything: not read at all.
    QByteArray big("[FILE]\r\nAPP_NAME=never\r\nURL_ADRS=set\r\nDOC_PATH=docs\r\n");
    // The lines before the padding are well formed, so the size alone keeps them from being read.
    // 2 * 1024 * 1024 is 2097152 bytes, twice the limit of 1048576.
    big += QByteArray(2 * 1024 * 1024, '\n');
    QVERIFY(lptest::writeBytes(root("launchpanel.ini"), big));
    QVERIFY(showMenu());
    QCOMPARE(int(m_responder->seen().size()), 1);
    const SeenBox& box = m_responder->seen().front();
    QCOMPARE(box.title, launchpanel::kApplicationTitle);
    QCOMPARE(box.text, root("launchpanel.ini") +
                           " is larger than 1 MiB and was not read: the menu shows its defaults.");
    // The defaults, all the way to the last step.
    QCOMPARE(child<QGroupBox>("gboxApp")->title(), QString(" Application "));
    QVERIFY(!child<QWidget>("pnlDoc")->isVisible());
    // 100 and not 537: unlike a failed comment load, this failure lets the set-up run to its end,
    // just with the defaults.
    QCOMPARE(child<QWidget>("btnURL")->width(), 100);
}

void TestWindow::pictureLoadFails()
{
    // The file opens and has the two letters a bitmap starts with, but no usable header behind
    // them, so it is the decoding that fails.
    QVERIFY(lptest::writeBytes(work("broken.bmp"), "BM not really a bitmap"));
    QVERIFY(ini({"APP_IMG_=broken.bmp", "APP_CMT_=never shown", "URL_ADRS=set"}));
    QVERIFY(showMenu());
    QCOMPARE(int(m_responder->seen().size()), 1);
    QCOMPARE(m_responder->seen().front().title, launchpanel::kApplicationTitle);
    QVERIFY(m_responder->seen().front().text.contains("broken.bmp"));
    auto* imgApp = child<PictureBox>("imgApp");
    QVERIFY(imgApp->isVisible());
    // The failed load must leave the built-in picture in place and visible, not an empty box.
    QCOMPARE(imgApp->picture(), launchpanel::defaultAppPicture());
    QVERIFY(child<QLabel>("lblApp")->text().startsWith("本アプリケーション"));
    // With no DOC_PATH the step would have hidden this panel, so its being visible shows that the
    // step was not reached.
    QVERIFY(child<QWidget>("pnlDoc")->isVisible()); // step 7 never ran
    QCOMPARE(child<QWidget>("btnURL")->width(), 537);
}

void TestWindow::emptyAppFile()
{
    // A working default installer is put in place so that a wrong fallback to it would leave
    // setup.txt.
    QVERIFY(lptest::writeInstaller(root("vrkApp/Setup.exe"), root("setup.txt")));
    QVERIFY(ini({"APP_FILE="}));
    QVERIFY(showMenu());
    child<QPushButton>("btnApp")->click();
    QCOMPARE(int(m_responder->seen().size()), 1);
    const SeenBox& box = m_responder->seen().front();
    QCOMPARE(box.text, QString("Can't Process Start!"));
    QCOMPARE(box.title, QString("Warnning"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!QFileInfo::exists(root("setup.txt"))); // the default did not step in
    QVERIFY(child<QPushButton>("btnApp")->isEnabled());
}

void TestWindow::missingInstaller()
{
    // APP_FILE names something that exists but is a folder, so it cannot be started.
    QVERIFY(QDir().mkpath(work("a folder")));
    QVERIFY(
        ini({"APP_FILE=a folder", "USB_PATH=nowhere\\", "USB_FILE=setup.exe", "USB_CMT_=", "DOC_PATH=docs"}));
    // Creates the folder that USB_PATH names without the setup.exe that USB_FILE asks for.
    QVERIFY(lptest::writeBytes(work("nowhere/x"), "x"));
    QVERIFY(showMenu());
    m_responder->clear();                                   // the comment load of the folder itself failed
    qputenv("PATH", QFile::encodeName(root("empty-path"))); // no folder opener at all
    for (const char* name : {"btnApp", "btnUSB", "btnDoc"}) {
        child<QPushButton>(name)->click();
        // A failed start must give the button back, or the user could not try again.
        QVERIFY(child<QPushButton>(name)->isEnabled());
    }
    QCOMPARE(int(m_responder->seen().size()), 3);
    for (const SeenBox& box : m_responder->seen()) {
        QCOMPARE(box.text, QString("Can't Process Start!"));
        QCOMPARE(box.title, QString("Warnning"));
    }
}

void TestWindow::relativePaths()
{
    // A decoy installer below the working folder must not be taken for the default one.
    QVERIFY(lptest::writeInstaller(work("vrkApp/Setup.exe"), root("decoy.txt")));
    QVERIFY(lptest::writeInstaller(root("vrkApp/Setup.exe"), root("setup.txt")));
    QVERIFY(lptest::writeInstaller(work("drivers/inst.sh"), root("usb.txt")));
    QVERIFY(lptest::writeBytes(work("drivers/note.txt"), "relative note"));
    // APP_FILE is left out on purpose: the default is taken from the program's folder, while the
    // relative USB_PATH is taken from the current one.
    QVERIFY(ini({"USB_PATH=drivers\\", "USB_FILE=inst.sh", "USB_CMT_=note.txt"}));
    QVERIFY(showMenu());
    QCOMPARE(child<QPlainTextEdit>("memoUSB")->toPlainText(), QString("relative note"));
    child<QPushButton>("btnApp")->click();
    child<QPushButton>("btnUSB")->click();
    QVERIFY(lptest::readRecord(root("setup.txt")).exists);
    QVERIFY(!lptest::readRecord(root("decoy.txt")).exists);
    QCOMPARE(lptest::readRecord(root("usb.txt")).program, work("drivers/inst.sh"));
}

void TestWindow::disabledWhileRunning()
{
    const QString release = root("release");
    QVERIFY(lptest::writeInstaller(root("vrkApp/Setup.exe"), root("setup.txt"), 0, release));
    QVERIFY(lptest::writeInstaller(work("drv/inst.sh"), root("usb.txt")));
    QVERIFY(lptest::writeBytes(work("drv/note.txt"), "n"));
    QVERIFY(ini({"USB_PATH=drv\\", "USB_FILE=inst.sh", "USB_CMT_=note.txt", "DOC_PATH=docs"}));
    QVERIFY(showMenu());
    auto* btnApp = child<QPushButton>("btnApp");
    auto* btnUSB = child<QPushButton>("btnUSB");
    auto* btnDoc = child<QPushButton>("btnDoc");

    // Each flag starts with the opposite of what is expected, so a probe that never ran cannot
    // pass the test.
    bool appEnabled = true, docEnabled = false, waiting = false, visibleAfterClose = false;
    int step = 0;
    QTimer probe;
    probe.setInterval(20);
    // The timer fires inside btnApp->click(), since the wait for the installer keeps handling
    // events. Tying the connection to the form ends it with the form.
    connect(&probe, &QTimer::timeout, m_form.get(), [&] {
        // The record's appearance is the sign that the installer runs; before that there is
        // nothing to look at.
        if (!QFileInfo::exists(root("setup.txt")))
            return;
        if (step == 0) {
            appEnabled = btnApp->isEnabled();
            docEnabled = btnDoc->isEnabled();
            waiting = m_form->waitingForProgram();
            // Real input during the wait is swallowed: neither the other buttons nor the
            // close button react.
            QTest::mouseClick(btnUSB, Qt::LeftButton);
            QTest::mouseClick(btnDoc, Qt::LeftButton);
            QTest::mouseClick(child<QPushButton>("btnClose"), Qt::LeftButton);
            visibleAfterClose = m_form->isVisible();
            // The release waits for the next tick, 20 ms later, so that the menu handles events
            // once more after the clicks while the installer still runs.
            step = 1;
        } else if (step == 1) {
            step = 2;
            lptest::writeBytes(release, "go");
        }
    });
    probe.start();
    // Does not return until the installer ends, which needs the probe to write the release file.
    btnApp->click();
    probe.stop();
    // Shows that the probe both looked and released; without it the flags below would mean little.
    QCOMPARE(step, 2);
    QVERIFY(!appEnabled);
    QVERIFY(docEnabled);
    QVERIFY(waiting);
    QVERIFY(visibleAfterClose);
    // Neither of the two clicks during the wait started its program.
    QVERIFY(!lptest::readRecord(root("usb.txt")).exists);
    QVERIFY(!lptest::readRecord(root("opener.txt")).exists);
    QVERIFY(btnApp->isEnabled());
    QVERIFY(!m_form->waitingForProgram());
    QVERIFY(m_responder->seen().empty());
}

void TestWindow::disabledInstallButtonsLookDisabled()
{
    // While the installer runs, "App. Install" is drawn with the disabled text colour, as
    // "Driver Install" is; enabled, both keep their black text.
    const QString release = root("release");
    QVERIFY(lptest::writeInstaller(root("vrkApp/Setup.exe"), root("setup.txt"), 0, release));
    QVERIFY(lptest::writeBytes(work("drv/note.txt"), "n"));
    QVERIFY(ini({"USB_PATH=drv\\", "USB_FILE=inst.sh", "USB_CMT_=note.txt"}));
    QVERIFY(showMenu());
    auto* btnApp = child<QPushButton>("btnApp");
    auto* btnUSB = child<QPushButton>("btnUSB");
    const QColor black(0, 0, 0);
    QCOMPARE(btnApp->palette().color(QPalette::Active, QPalette::ButtonText), black);
    // The driver button's disabled colour serves as the measure, so the test does not depend on
    // one fixed shade of grey.
    const QColor greyed = btnUSB->palette().color(QPalette::Disabled, QPalette::ButtonText);
    // If grey and black were the same colour, the comparison below would prove nothing.
    QVERIFY(greyed != black);

    QColor shown;
    bool wasEnabled = true;
    QTimer probe;
    probe.setInterval(20);
    connect(&probe, &QTimer::timeout, m_form.get(), [&] {
        // A new QColor is invalid, so this takes one sample only, the first one after the
        // installer has started.
        if (!QFileInfo::exists(root("setup.txt")) || shown.isValid())
            return;
        wasEnabled = btnApp->isEnabled();
        // Picks the colour group that fits the button's state, so a button left enabled would give
        // its active colour and fail below.
        shown = btnApp->palette().color(btnApp->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                        QPalette::ButtonText);
        lptest::writeBytes(release, "go");
    });
    probe.start();
    btnApp->click();
    probe.stop();
    QVERIFY(!wasEnabled);
    QCOMPARE(shown, greyed);
    // the red group caption and the black comment keep their colours when enabled
    QCOMPARE(child<QWidget>("gboxApp")->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(child<QLabel>("lblApp")->palette().color(QPalette::Active, QPalette::WindowText), black);
    // Inactive counts too, as a window without the focus draws its texts with that group.
    QCOMPARE(child<QLabel>("lblApp")->palette().color(QPalette::Inactive, QPalette::WindowText), black);
}

void TestWindow::failureBoxTitleIsExactlyWarnning()
{
    // Qt gives the window system a title followed by " — " and the application's display name,
    // unless there is none or the title already ends with it.
    const auto windowSystemTitle = [](const QString& title) {
        const QString name = QGuiApplication::applicationDisplayName();
        return name.isEmpty() || title.endsWith(name) ? title : title + QString::fromUtf8(" \u2014 ") + name;
    };
    QVERIFY(ini({"APP_FILE=no such installer"}));
    QVERIFY(showMenu());
    QString shown;
    // The title is worked out while the box is open, because the display name may differ before
    // and after. The handler also has to press OK, as the box is modal and btnApp's click waits
    // for it.
    m_responder->handle([&](QWidget* box) {
        shown = windowSystemTitle(box->windowTitle());
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    child<QPushButton>("btnApp")->click();
    QCOMPARE(int(m_responder->seen().size()), 1);
    QCOMPARE(m_responder->seen().front().text, QString("Can't Process Start!"));
    QCOMPARE(shown, QString("Warnning"));
    // the application's title is back for everything else (the error report's caption)
    QCOMPARE(QGuiApplication::applicationDisplayName(), launchpanel::kApplicationTitle);
    QCOMPARE(windowSystemTitle(launchpanel::kApplicationTitle), launchpanel::kApplicationTitle);
}

void TestWindow::documentsNeverDisabled()
{
    const QString release = root("release");
    // Replaces the opener from init() with one that waits for the release file, so the button can
    // be looked at while it runs.
    QVERIFY(lptest::writeInstaller(root("bin/xdg-open"), root("opener.txt"), 0, release));
    QVERIFY(ini({"DOC_PATH=manuals\\PDF files\\"}));
    QVERIFY(showMenu());
    auto* btnDoc = child<QPushButton>("btnDoc");
    bool enabledDuring = false;
    bool sawWait = false;
    QTimer probe;
    probe.setInterval(20);
    connect(&probe, &QTimer::timeout, m_form.get(), [&] {
        // sawWait limits the probe to one look and one release.
        if (!QFileInfo::exists(root("opener.txt")) || sawWait)
            return;
        sawWait = true;
        enabledDuring = btnDoc->isEnabled();
        lptest::writeBytes(release, "go");
    });
    probe.start();
    btnDoc->click();
    probe.stop();
    QVERIFY(sawWait);
    // Unlike the two install buttons, this one stays enabled while its program runs.
    QVERIFY(enabledDuring);
    // The backslashes become slashes, and the blank does not split the folder into two arguments.
    QCOMPARE(lptest::readRecord(root("opener.txt")).arguments, QStringList{"manuals/PDF files/"});
}

void TestWindow::metacharactersStayText()
{
    QVERIFY(lptest::writeInstaller(root("vrkApp/Setup.exe"), root("setup.txt")));
    // The values hold what a shell would act on: a command separator, two kinds of command
    // substitution, a pipe and a redirection.
    QVERIFY(ini({QString("APP_FILE=") + root("vrkApp\\Setup.exe") +
                 " ; touch pwned1 $(touch pwned2) | touch pwned3 `touch pwned4` > out.txt"}));
    QVERIFY(showMenu());
    child<QPushButton>("btnApp")->click();
    const lptest::Record rec = lptest::readRecord(root("setup.txt"));
    QVERIFY(rec.exists);
    // The line is only split at blanks, so $(touch pwned2) becomes the two words $(touch and
    // pwned2), each passed on unchanged.
    QCOMPARE(rec.arguments, (QStringList{";", "touch", "pwned1", "$(touch", "pwned2)", "|", "touch", "pwned3",
                                         "`touch", "pwned4`", ">", "out.txt"}));
    // Looks in both the current folder and the program's folder, wherever such a command might
    // have left its file.
    for (const char* name : {"pwned1", "pwned2", "pwned3", "pwned4", "out.txt"}) {
        QVERIFY2(!QFileInfo::exists(work(name)), name);
        QVERIFY2(!QFileInfo::exists(root(name)), name);
    }
}

void TestWindow::commentClickMovesFocus()
{
    QVERIFY(lptest::writeBytes(work("drv/note.txt"), "n"));
    QVERIFY(ini({"USB_PATH=drv\\", "USB_CMT_=note.txt"}));
    QVERIFY(showMenu());
    m_form->activateWindow();
    // Qt reports a focus widget only for an active window, so the test waits for that first.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // The focus is first put elsewhere, otherwise btnUSB might have it already and the click would
    // show nothing.
    child<QPushButton>("btnClose")->setFocus();
    auto* memo = child<QPlainTextEdit>("memoUSB");
    // The text box gets its mouse events through its viewport, so the click has to go there.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QCOMPARE(QApplication::focusWidget(), child<QWidget>("btnUSB"));
}

void TestWindow::tabOrder()
{
    QVERIFY(lptest::writeBytes(work("drv/MCP2221/note.txt"), "n"));
    QVERIFY(ini({"USB_PATH=drv\\MCP2221\\", "USB_CMT_=note.txt", "DOC_PATH=docs"}));
    QVERIFY(showMenu());
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // The driver button has the focus from the start when the driver group is shown.
    QCOMPARE(QApplication::focusWidget(), child<QWidget>("btnUSB"));

    // Notes the focused widget, then presses Tab, six times. Five stops make the round, so the
    // sixth name must be the first again. The focus is set to btnUSB at the start, so each call
    // begins at the same place.
    const auto tabs = [&] {
        QStringList order;
        child<QWidget>("btnUSB")->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 6; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return order;
    };
    // The two radio buttons count as one stop, the checked one. The comment box and btnURL are no
    // stops at all.
    QCOMPARE(tabs(), (QStringList{"btnUSB", "rb32", "btnApp", "btnDoc", "btnClose", "btnUSB"}));
    child<QRadioButton>("rb64")->setChecked(true);
    QCOMPARE(tabs(), (QStringList{"btnUSB", "rb64", "btnApp", "btnDoc", "btnClose", "btnUSB"}));
}

void TestWindow::closeButton()
{
    QVERIFY(showMenu());
    child<QPushButton>("btnClose")->click();
    // Closing only hides the form. It has to outlive that, as it is still read here and m_form
    // deletes it in cleanup().
    QVERIFY(!m_form->isVisible());
}

// Widgets need a full QApplication, unlike the settings tests, which do without one.
QTEST_MAIN(TestWindow)
#include "tst_lp_window.moc"
