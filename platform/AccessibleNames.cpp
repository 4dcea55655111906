// See AccessibleNames.h.

#include "AccessibleNames.h"

#include <QAccessibleWidget>
#include <QComboBox>

namespace platform {

namespace {

class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        const auto* box = static_cast<const QComboBox*>(widget());
        if (t == QAccessible::Name)
            return box->accessibleName().isEmpty() ? box->currentText() : box->accessibleName();
        if (t == QAccessible::Value)
            return box->currentText();
        // Description, help and the other kinds of text stay with QAccessibleWidget.
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* namedComboBoxes(const QString& className, QObject* object)
{
    // Qt asks by the object's own class name first and then by those of its bases, so a class
    // derived from QComboBox also gets here under this name; nullptr leaves the object to other
    // factories.
    if (className != QLatin1String("QComboBox"))
        return nullptr;
    // Every combo box: its name may be set after its interface was made (the interface is kept).
    auto* box = qobject_cast<QComboBox*>(object);
    return box ? new NamedComboBox(box) : nullptr;
}

}  // namespace

void nameComboBoxesByAccessibleName()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The factory installed last is asked first, so this one goes before those already there.
    QAccessible::installFactory(namedComboBoxes);
}

}  // namespace platform
