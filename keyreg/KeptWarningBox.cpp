// See KeptWarningBox.h.

#include "KeptWarningBox.h"

#include <QDialogButtonBox>
#include <QPushButton>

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

}  // namespace

QMessageBox::StandardButton KeptWarningBox(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons)
{
    if (!parent)
        return QMessageBox::warning(nullptr, title, text, buttons);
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
    const int result = box->exec();
    if (result == -1)
        return QMessageBox::Cancel;
    const auto answer = QMessageBox::StandardButton(result);
    return buttons.testFlag(answer) && answer != QMessageBox::NoButton ? answer : QMessageBox::NoButton;
}
