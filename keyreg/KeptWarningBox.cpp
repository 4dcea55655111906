// See KeptWarningBox.h.

#include "KeptWarningBox.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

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
        box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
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
