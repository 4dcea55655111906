#pragma once
// The error that a handler throws when it must stop half-way ("'ab00' は整数ではありません"):
// a small exception carrying the text for the standard error report (AppError.h, which shows
// it). Display-free, so the logic that throws it needs no widgets.

#include <QString>
#include <stdexcept>

namespace platform {

class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

}  // namespace platform
