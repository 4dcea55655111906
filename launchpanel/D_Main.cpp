// The install menu's window; see D_Main.h.

#include "D_Main.h"

#include "AppError.h"
#include "CommandLine.h"
#include "Controls.h"
#include "MenuApplication.h"
#include "MenuFiles.h"
#include "Pictures.h"
#include "Process.h"
#include "WindowDrag.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>

using launchpanel::Panel;
using launchpanel::PictureBox;

namespace {

// Lays out a frameless menu window, fits it to its settings when it is first shown, and starts the
// programs behind its buttons. The constructor builds the controls, sets the tab order and fixes
// the size; the first show event then reads m_settings and hides, relabels or resizes controls to
// suit. The handlers that start something take a command line from m_settings and give it to
// StartProgram, which waits for the program or shows a warning. While m_waiting is set, further
// starts are turned down. buildControls has to run first, as the other steps use the controls it
// creates.
const QString kAppComment = QStringLiteral(
    "本アプリケーションのインストールを実行します。  "
    "既にインストールされている場合は、コントロールパネルからプログラムのアンインストールを実行して下さい。");
const QString kDocComment =
    QStringLiteral("本アプリケーションのドキュメントファイル（PDF）が収納されているフォルダーを表示します。");
// Stands in the memo until FormShow loads the comment file, and stays if that run stops earlier.
const QString kUsbCommentPlaceholder = QStringLiteral("USB_Driver_Comment.Txt");

// Width until FormShow sets 400 or 100, depending on URL_ADRS.
constexpr int kUrlWidthLaidOut = 537;

// Settings name files the Windows way; the folders are the same with slashes.
QString localPath(const QString& path)
{
    return QString(path).replace(u'\\', u'/');
}

QFont regularFont()
{
    // Setting the weight outright, even to normal, marks it as this font's own; without that a
    // child of a bold group box would take over the bold.
    QFont font = QApplication::font();
    font.setBold(false);
    return font;
}

QFont boldFont()
{
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

constexpr int kTitleWidth = 413;

QFont titleFont()
{
    // Impact where it is installed; otherwise the nearest heavy, narrow face: Nimbus Sans Narrow
    // (fonts-urw-base35, which the metafile renderer needs anyway), else condensed DejaVu Sans.
    QFont font;
    if (QFontDatabase::hasFamily(QStringLiteral("Impact"))) {
        font = QFont(QStringLiteral("Impact"));
    } else if (QFontDatabase::hasFamily(QStringLiteral("Nimbus Sans Narrow"))) {
        font = QFont(QStringLiteral("Nimbus Sans Narrow"));
        font.setBold(true);
    } else {
        font = QFont(QStringLiteral("DejaVu Sans"));
        font.setStretch(QFont::Condensed);
        font.setBold(true);
    }
    // The size has to be set before the title is measured, as the width depends on it.
    font.setPixelSize(32);
    // Impact is narrower than its stand-ins; narrow the stand-in until the title fits its label.
    const int wide = QFontMetrics(font).horizontalAdvance(launchpanel::kApplicationTitle);
    // A title measured at 500 pixels gives 100 * 413 / 500 = 82, less 1 for rounding, so 81
    // percent. The stretch goes no lower than 60, however wide the text is.
    if (wide > kTitleWidth)
        font.setStretch(std::max(60, 100 * kTitleWidth / wide - 1));
    return font;
}

// The colour of enabled text only: disabled text keeps the style's greyed colour, so that a
// button disabled while its installer runs looks disabled.
void setTextColour(QWidget* widget, const QColor& colour)
{
    // Starts from the widget's own palette, so its other roles and the disabled group stay as they
    // were.
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    widget->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& place, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& place, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(launchpanel::kApplicationTitle);
    QPalette blue = palette();
    // FormCreate leaves 2 pixels of this blue showing on each side of pnlBase as the window's
    // border.
    blue.setColor(QPalette::Window, QColor(0, 0, 255));
    setPalette(blue);
    setAutoFillBackground(true);
    buildControls();
    setUpTabOrder();
    FormCreate();
    // No title bar to take hold of: a drag on the background, the title or a picture moves it.
    new launchpanel::WindowDrag(this);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildControls()
{
    pnlBase = new Panel(this, Panel::Bevel::Raised, 4);
    pnlBase->setObjectName(QStringLiteral("pnlBase"));
    pnlBase->setPalette(QApplication::palette());
    pnlBase->setGeometry(0, 0, 693, 325);

    lblTitle = makeLabel(pnlBase, "lblTitle", QRect(36, 16, kTitleWidth, 39), QString());
    lblTitle->setFont(titleFont());
    setTextColour(lblTitle, QColor(0, 0, 255));

    imgLogo = new PictureBox(pnlBase, PictureBox::Fit::Stretch);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(540, 12, 129, 53);

    gboxUSB = new QGroupBox(QStringLiteral(" USB Driver "), pnlBase);
    gboxUSB->setObjectName(QStringLiteral("gboxUSB"));
    gboxUSB->setGeometry(28, 68, 645, 61);
    gboxUSB->setFont(boldFont());

    memoUSB = new QPlainTextEdit(kUsbCommentPlaceholder, gboxUSB);
    memoUSB->setObjectName(QStringLiteral("memoUSB"));
    memoUSB->setGeometry(8, 16, 481, 37);
    memoUSB->setFont(regularFont());
    memoUSB->setReadOnly(true);
    memoUSB->setFrameShape(QFrame::NoFrame);
    memoUSB->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memoUSB->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memoUSB->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memoUSB->setFocusPolicy(Qt::NoFocus);
    memoUSB->document()->setDocumentMargin(0);
    {
        QPalette face = memoUSB->palette();
        face.setColor(QPalette::Base, QApplication::palette().color(QPalette::Button));
        memoUSB->setPalette(face);
    }
    // Mouse events of a scroll area arrive at its viewport, so a filter on memoUSB itself would
    // not see the clicks.
    memoUSB->viewport()->installEventFilter(this);

    btnUSB = makeButton(gboxUSB, "btnUSB", QRect(496, 12, 136, 25), QStringLiteral("Driver Install"));
    btnUSB->setFont(regularFont());

    rb32 = new QRadioButton(QStringLiteral("32bit"), gboxUSB);
    rb32->setObjectName(QStringLiteral("rb32"));
    rb32->setGeometry(500, 40, 53, 17);
    rb64 = new QRadioButton(QStringLiteral("64bit"), gboxUSB);
    rb64->setObjectName(QStringLiteral("rb64"));
    rb64->setGeometry(578, 40, 53, 17);
    // Radio buttons with one parent exclude each other, so from here on exactly one of the two is
    // checked.
    rb32->setChecked(true);

    gboxApp = new QGroupBox(QStringLiteral(" Application "), pnlBase);
    gboxApp->setObjectName(QStringLiteral("gboxApp"));
    gboxApp->setGeometry(28, 140, 645, 137);
    gboxApp->setFont(boldFont());
    setTextColour(gboxApp, QColor(255, 0, 0));

    pnlTJ = new Panel(gboxApp, Panel::Bevel::Raised, 1);
    pnlTJ->setObjectName(QStringLiteral("pnlTJ"));
    pnlTJ->setGeometry(8, 20, 143, 109);
    // imgApp lies over this caption, which comes into view when FormShow hides the picture for
    // lack of an APP_IMG_.
    pnlTJ->setCaption(QStringLiteral("None Image"));
    imgApp = new PictureBox(pnlTJ, PictureBox::Fit::Proportional);
    imgApp->setObjectName(QStringLiteral("imgApp"));
    imgApp->setGeometry(4, 4, 135, 101);
    imgApp->setPicture(launchpanel::defaultAppPicture());

    pnlApp = new Panel(gboxApp, Panel::Bevel::Lowered, 1);
    pnlApp->setObjectName(QStringLiteral("pnlApp"));
    pnlApp->setGeometry(160, 20, 477, 53);
    lblApp = makeLabel(pnlApp, "lblApp", QRect(8, 8, 321, 41), kAppComment);
    btnApp = makeButton(pnlApp, "btnApp", QRect(336, 4, 136, 45), QStringLiteral("App. Install"));

    pnlDoc = new Panel(gboxApp, Panel::Bevel::Lowered, 1);
    pnlDoc->setObjectName(QStringLiteral("pnlDoc"));
    pnlDoc->setGeometry(160, 76, 477, 53);
    lblDoc = makeLabel(pnlDoc, "lblDoc", QRect(8, 8, 321, 37), kDocComment);
    btnDoc = makeButton(pnlDoc, "btnDoc", QRect(336, 4, 136, 45), QStringLiteral("Documents"));

    // These sit inside gboxApp and would otherwise inherit its bold font and red text.
    for (QWidget* w : {static_cast<QWidget*>(lblApp), static_cast<QWidget*>(btnApp),
                       static_cast<QWidget*>(lblDoc), static_cast<QWidget*>(btnDoc)}) {
        w->setFont(regularFont());
        setTextColour(w, QColor(0, 0, 0));
    }
    lblApp->setWordWrap(true);
    lblDoc->setWordWrap(true);

    btnURL = new launchpanel::SpeedButton(pnlBase, launchpanel::wordMarkPicture());
    btnURL->setObjectName(QStringLiteral("btnURL"));
    btnURL->setGeometry(28, 288, kUrlWidthLaidOut, 25);

    btnClose = makeButton(pnlBase, "btnClose", QRect(584, 288, 75, 25), QStringLiteral("閉じる"));

    connect(btnUSB, &QPushButton::clicked, this, [this] { btnUSBClick(); });
    connect(btnApp, &QPushButton::clicked, this, [this] { btnAppClick(); });
    connect(btnDoc, &QPushButton::clicked, this, [this] { btnDocClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
}

void TfrmMain::setUpTabOrder()
{
    for (QWidget* w : {static_cast<QWidget*>(btnUSB), static_cast<QWidget*>(btnApp),
                       static_cast<QWidget*>(btnDoc), static_cast<QWidget*>(btnClose)})
        w->setFocusPolicy(Qt::StrongFocus);
    // Only the selected radio button is a tab stop; the arrow keys move within the pair.
    const auto followSelection = [this] {
        rb32->setFocusPolicy(rb32->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        rb64->setFocusPolicy(rb64->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    // Listening to rb32 is enough: as the pair is exclusive, a change of rb64 toggles it too.
    connect(rb32, &QRadioButton::toggled, this, followSelection);
    // The 32bit choice was made before the connection, so the starting policies have to be set by
    // hand.
    followSelection();
    setTabOrder(btnUSB, rb32);
    setTabOrder(rb32, rb64);
    setTabOrder(rb64, btnApp);
    setTabOrder(btnApp, btnDoc);
    setTabOrder(btnDoc, btnClose);
}

void TfrmMain::FormCreate()
{
    pnlBase->move(2, 2);
    setFixedSize(pnlBase->width() + 4, pnlBase->height() + 4);
    lblTitle->setText(launchpanel::kApplicationTitle);
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window can be shown more than once; only the first time loads the settings.
    if (m_tag != 0)
        return;
    // Set before FormShow, which can open a report box and handle events: a show event arriving
    // then must not start it again.
    m_tag = 1;
    FormShow();
}

// The settings come first, since the steps after them read them. Centring and focus stand outside
// the guarded run, so they follow even when a file has failed to load.
void TfrmMain::FormShow()
{
    // One guarded run: a file that cannot be loaded shows the error report and the steps after
    // it are left out, so those controls keep their laid-out state.
    platform::guarded([this] {
        LoadMenuSettings();
        setFixedHeight(pnlBase->height() + 4);
        const launchpanel::MenuSettings& s = m_settings;
        if (!s.VRK_LOGO.isEmpty()) {
            const QString path = localPath(s.VRK_LOGO);
            const bool bitmap = launchpanel::pictureKind(path) == launchpanel::PictureKind::Bitmap;
            imgLogo->setPicture(
                launchpanel::logoImage(launchpanel::loadPicture(path), bitmap, imgLogo->size()));
        }
        if (!s.APP_NAME.isEmpty())
            gboxApp->setTitle(s.APP_NAME);
        // Loading comes before the assignment, so a failure here leaves the default picture from
        // buildControls in place.
        if (!s.APP_IMG_.isEmpty())
            imgApp->setPicture(launchpanel::loadPicture(localPath(s.APP_IMG_)));
        else
            imgApp->hide();
        if (!s.APP_CMT_.isEmpty())
            lblApp->setText(s.APP_CMT_);
        if (s.DOC_PATH.isEmpty())
            pnlDoc->hide();
        else if (!s.DOC_CMT_.isEmpty())
            lblDoc->setText(s.DOC_CMT_);
        if (!s.USB_PATH.isEmpty()) {
            const bool choice = launchpanel::offersBitChoice(s);
            rb32->setVisible(choice);
            rb64->setVisible(choice);
            // Without the radio buttons the button takes over their row: from y 12 a height of 41
            // ends at 53, inside the group box's 61.
            btnUSB->resize(btnUSB->width(), choice ? 25 : 41);
            // USB_PATH and USB_CMT_ are joined with nothing between them, so the separator has to
            // be part of the values.
            memoUSB->setPlainText(launchpanel::loadTextFile(localPath(s.USB_PATH + s.USB_CMT_)));
        } else {
            gboxUSB->hide();
        }
        btnURL->resize(s.URL_ADRS.isEmpty() ? 100 : 400, btnURL->height());
    });

    // On a 1920 by 1080 screen at the origin the centre is (959, 539), so a window of 697 by 329
    // goes to (611, 375).
    if (QScreen* screen = this->screen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    // The first tab stop that can take the focus has it, as when the window opens.
    for (QWidget* w : {static_cast<QWidget*>(btnUSB), static_cast<QWidget*>(btnApp),
                       static_cast<QWidget*>(btnDoc), static_cast<QWidget*>(btnClose)}) {
        // isVisibleTo also takes hidden parents into account: with gboxUSB hidden, btnUSB is
        // passed over and btnApp gets the focus.
        if (w->isVisibleTo(this) && w->isEnabled()) {
            w->setFocus(Qt::ActiveWindowFocusReason);
            break;
        }
    }
}

void TfrmMain::LoadMenuSettings()
{
    bool tooLarge = false;
    m_settings = launchpanel::readMenuSettings(platform::programFilePath(), &tooLarge);
    if (tooLarge)
        platform::showErrorReport(
            launchpanel::settingsFilePath(platform::programFilePath()) +
            QStringLiteral(" is larger than 1 MiB and was not read: the menu shows its defaults."));
}

void TfrmMain::btnUSBClick()
{
    // The button stays disabled for as long as StartProgram runs, including the wait and any
    // warning box.
    btnUSB->setEnabled(false);
    // FormShow hides both radio buttons when there is no choice to offer, so their visibility
    // carries that answer to here; isChecked alone would still report one.
    const bool choice = rb32->isVisibleTo(this) && rb64->isVisibleTo(this);
    StartProgram(launchpanel::usbCommandLine(m_settings, choice, rb64->isChecked()));
    btnUSB->setEnabled(true);
}

void TfrmMain::btnAppClick()
{
    btnApp->setEnabled(false);
    StartProgram(m_settings.APP_FILE);
    btnApp->setEnabled(true);
}

void TfrmMain::btnDocClick()
{
    // This button is not disabled meanwhile; a second click during the wait reaches StartProgram
    // and is dropped there by m_waiting.
    StartProgram(launchpanel::documentsCommandLine(m_settings));
}

void TfrmMain::btnCloseClick()
{
    close();
}

void TfrmMain::memoUSBClick()
{
    // The memo takes no focus itself, so a click on the text passes it to the button beside it.
    btnUSB->setFocus(Qt::MouseFocusReason);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memoUSB->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        memoUSBClick();
    // The click is only noticed here, not consumed: the base class lets the event go on to the
    // memo.
    return QWidget::eventFilter(watched, event);
}

// Blocks until the program has ended or the warning is closed. Pending events are handled once
// before m_waiting is set, but with user input held back, so no click can slip in between.
void TfrmMain::StartProgram(QString commandLine)
{
    // The wait below handles events; a second start from inside it is refused.
    if (m_waiting)
        return;
    // Let the disabled button show as disabled before the wait begins.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const launchpanel::ProgramCall call = launchpanel::splitCommandLine(commandLine);
    bool started = false;
    // A blank command line also arrives here with found false, so an empty setting shows the same
    // warning as a program that will not start.
    if (call.found) {
        m_waiting = true;
        started = platform::runAndWait(call.program, call.arguments, this).started;
        m_waiting = false;
    }
    if (!started) {
        // Qt hands the window system every title followed by " — " and the application's display
        // name; this box's title is "Warnning" alone, so the name is set aside while it shows.
        const QString displayName = QGuiApplication::applicationDisplayName();
        QGuiApplication::setApplicationDisplayName(QString());
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Warnning"),
                        QStringLiteral("Can't Process Start!"), QMessageBox::Ok, this);
        box.exec();
        QGuiApplication::setApplicationDisplayName(displayName);
    }
}
