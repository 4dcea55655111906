#pragma once
// What the table's cells, the header boxes and the send line accept, however the text arrives
// (typed, pasted, dropped, set by the program): one line, each line end turned into a blank, and
// only text that reads back from CP932 as it stands, since it is saved and sent in CP932. The
// whole text is read back, not each character alone: a character CP932 keeps as a look-alike
// becomes that look-alike (the wave dash U+301C becomes U+FF5E), a kept lead byte and the
// character after it that complete a pair become the pair's character. A character CP932 lacks
// is refused, and so is any of a box's reserved characters (the comma in a code cell, which the
// data file cannot hold); the refused characters are handed to a callback so that the user is
// told at once. Installed as the validator of every QLineEdit that edits such a text.

#include <QValidator>
#include <functional>

class CellInputValidator : public QValidator {
public:
    using Refused = std::function<void(const QString& characters)>;

    explicit CellInputValidator(QObject* parent, Refused onRefused = nullptr, QString reserved = QString())
        : QValidator(parent), m_onRefused(std::move(onRefused)), m_reserved(std::move(reserved))
    {
    }

    State validate(QString& input, int& pos) const override;

private:
    Refused m_onRefused;
    QString m_reserved;
};
