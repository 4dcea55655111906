#pragma once
// What the table's cells and the header boxes accept, however the text arrives (typed, pasted,
// dropped, set by the program): one line, each line end turned into a blank. Installed as the
// validator of every QLineEdit that edits such a text.

#include <QValidator>

class CellInputValidator : public QValidator {
public:
    explicit CellInputValidator(QObject* parent) : QValidator(parent) {}

    State validate(QString& input, int& pos) const override;
};
