#pragma once
// What the table's cells and the header boxes accept, however the text arrives (typed, pasted,
// dropped, set by the program): one line, each line end turned into a blank, and only
// characters CP932 holds, since the text is saved and sent in CP932. A character CP932 keeps
// as a look-alike becomes that look-alike (the wave dash U+301C becomes U+FF5E, as it will read
// back); one it lacks is refused, and the refused characters are handed to a callback so that
// the user is told at once. Installed as the validator of every QLineEdit that edits such a
// text.

#include <QValidator>
#include <functional>

class CellInputValidator : public QValidator {
public:
    using Refused = std::function<void(const QString& characters)>;

    explicit CellInputValidator(QObject* parent, Refused onRefused = nullptr)
        : QValidator(parent), m_onRefused(std::move(onRefused))
    {
    }

    State validate(QString& input, int& pos) const override;

private:
    Refused m_onRefused;
};
