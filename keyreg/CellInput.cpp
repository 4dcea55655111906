// The input rule of cells, header boxes and the send line, applied by QLineEdit to every change
// of its text.

#include "CellInput.h"

#include "CodePage.h"
#include "KeyFile.h"

namespace {

// text without the characters of reserved; those found are appended to refused, each once.
QString withoutReserved(const QString& text, const QString& reserved, QString& refused)
{
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (!reserved.contains(c)) {
            kept += c;
        } else if (!refused.contains(c)) {
            refused += c;
        }
    }
    return kept;
}

}  // namespace

QValidator::State CellInputValidator::validate(QString& input, int& pos) const
{
    const QString before = input.left(pos);
    const QString after = input.mid(pos);
    QString refused;
    const QString left = withoutReserved(keyfile::oneLine(before), m_reserved, refused);
    // A CR LF pair split by the cursor is one blank, which the left part already holds.
    const QString right = withoutReserved(
        keyfile::oneLine(before.endsWith(u'\r') && after.startsWith(u'\n') ? after.mid(1) : after),
        m_reserved, refused);
    qsizetype cursor = left.size();
    input = platform::cp932Fit(left + right, &refused, &cursor);
    pos = int(cursor);
    if (!refused.isEmpty() && m_onRefused)
        m_onRefused(refused);
    return Acceptable;
}
