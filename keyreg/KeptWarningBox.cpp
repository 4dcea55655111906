// See KeptWarningBox.h.

#include "KeptWarningBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace {

const char kKeptBox[] = "keyregKeptWarningBox";

// The buttons in the order QMessageBox::warning adds them, the first accepting one the default.
void addButtons(QMessageBox* box, QMessageBox::StandardButtons buttons)
{
    auto* buttonBox = box->findChild<QDialogButtonBox*>();
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
        const uint standard = uint(buttons) & mask;
        if (!standard)
            continue;
        QPushButton* button = box->addButton(QMessageBox::StandardButton(standard));
        if (!box->defaultButton() && buttonBox &&
            buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
            box->setDefaultButton(button);
    }
}

// A box kept for the next show. Answering a dialog closes it, and closing a window gives up its
// native window, which the next show would create on the display again (and lay out, and hand
// its first frame to the thread pool for). This box, when it ends itself (a button, Escape,
// done()), is hidden instead: that ends exec() the same way, with the same result and signals,
// and the native window stays for the next show. A close from outside (the window manager's
// close button) is left to the message box as it is.
class KeptBox : public QMessageBox {
public:
    KeptBox(const QString& title, const QString& text, QWidget* parent)
        : QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent)
    {
        // The window's face: a box in the application's own font would load a second font
        // file for the same Japanese text.
        setFont(parent->window()->font());
        // The box also measures its title in the font of this class, the application's unless
        // set: the same face there.
        if (QApplication::font("QMdiSubWindowTitleBar") != font())
            QApplication::setFont(font(), "QMdiSubWindowTitleBar");
        connect(this, &QMessageBox::buttonClicked, this, [this] { m_endingItself = true; });
    }

    void done(int result) override
    {
        m_endingItself = true;
        QMessageBox::done(result);
        m_endingItself = false;
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        m_endingItself = false;
        if (windowHandle() != m_watched) {
            m_watched = windowHandle();
            if (m_watched)
                m_watched->installEventFilter(this);
        }
        QMessageBox::showEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_watched && event->type() == QEvent::Close && m_endingItself) {
            m_endingItself = false;
            hide();
            // A closed window gives the focus back as it goes; a hidden one may keep it on a
            // platform without a window manager, and would not be activated at its next show.
            if (QGuiApplication::focusWindow() == m_watched && parentWidget())
                parentWidget()->window()->activateWindow();
            event->ignore();
            return true;
        }
        return QMessageBox::eventFilter(watched, event);
    }

private:
    QPointer<QWindow> m_watched;
    bool m_endingItself = false;
};

// Runs its work once: after the first paint of the box it watches, from a zero timer, which
// fires once that paint pass has been flushed to the screen; or at the latest when asked to.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget* box, const std::function<void()>& work) : m_work(work)
    {
        if (m_work)
            box->installEventFilter(this);
    }
    void runNow()
    {
        if (!m_work)
            return;
        const std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        work();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_work && !m_queued) {
            m_queued = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { runNow(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_work;
    bool m_queued = false;
};

}  // namespace

QMessageBox::StandardButton KeptWarningBox(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           const std::function<void()>& afterFirstFrame)
{
    if (!parent) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton);
        addButtons(&box, buttons);
        AfterFirstFrame after(&box, afterFirstFrame);
        const int result = box.exec();
        after.runNow();
        return result == -1 ? QMessageBox::Cancel : box.standardButton(box.clickedButton());
    }
    QMessageBox* box = nullptr;
    for (QMessageBox* kept : parent->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly)) {
        if (kept->property(kKeptBox).toBool() && !kept->isVisible() && kept->windowTitle() == title &&
            kept->text() == text && kept->standardButtons() == buttons) {
            box = kept;
            break;
        }
    }
    if (!box) {
        box = new KeptBox(title, text, parent);
        box->setProperty(kKeptBox, true);
        addButtons(box, buttons);
    } else if (QWidget* focused = box->focusWidget()) {
        // Without a focus of its own the box focuses at its show what a new box focuses: its
        // default button, or the first button, which then becomes the default. Left alone, it
        // would focus the button the user had moved to at its last show.
        focused->clearFocus();
    }
    // A kept box may still hold the button clicked at its last show: the answer is taken from
    // this show's result, which a click or the escape button sets to the button's value.
    AfterFirstFrame after(box, afterFirstFrame);
    const int result = box->exec();
    after.runNow();
    if (result == -1)
        return QMessageBox::Cancel;
    const auto answer = QMessageBox::StandardButton(result);
    return buttons.testFlag(answer) && answer != QMessageBox::NoButton ? answer : QMessageBox::NoButton;
}
