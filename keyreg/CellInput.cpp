// The input rule of cells and header boxes, applied by QLineEdit to every change of its text.

#include "CellInput.h"

#include "CodePage.h"
#include "KeyFile.h"

QValidator::State CellInputValidator::validate(QString& input, int& pos) const
{
    const QString before = input.left(pos);
    const QString after = input.mid(pos);
    QString refused;
    const QString left = platform::cp932Fit(keyfile::oneLine(before), &refused);
    // A CR LF pair split by the cursor is one blank, which the left part already holds.
    const QString right = platform::cp932Fit(
        keyfile::oneLine(before.endsWith(u'\r') && after.startsWith(u'\n') ? after.mid(1) : after), &refused);
    input = left + right;
    pos = int(left.size());
    if (!refused.isEmpty() && m_onRefused)
        m_onRefused(refused);
    return Acceptable;
}
