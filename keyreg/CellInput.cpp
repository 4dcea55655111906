// The input rule of cells and header boxes, applied by QLineEdit to every change of its text.

#include "CellInput.h"

#include "KeyFile.h"

QValidator::State CellInputValidator::validate(QString& input, int& pos) const
{
    const QString before = input.left(pos);
    const QString after = input.mid(pos);
    const QString left = keyfile::oneLine(before);
    // A CR LF pair split by the cursor is one blank, which the left part already holds.
    const QString right = keyfile::oneLine(left.endsWith(u' ') && before.endsWith(u'\r') && after.startsWith(u'\n')
                                               ? after.mid(1)
                                               : after);
    input = left + right;
    pos = int(left.size());
    return Acceptable;
}
