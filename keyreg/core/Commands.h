#pragma once
// The module's command lines and the normalising of the header boxes, as plain functions of
// texts. Texts are QStrings as the boxes hold them; command lines are narrow CP932 bytes.

#include <QByteArray>
#include <QString>
#include <optional>

namespace link {

// Strict signed 32-bit integer as the toolkit's StrToInt reads it: leading blanks, a sign,
// decimal or hexadecimal after "$", "x" or "0x"; nothing may follow the digits.
std::optional<int32_t> strToInt(const QString& text);
// Plain decimal only (blanks before and a sign allowed), used where the value must be decimal.
std::optional<int32_t> strToDecimal(const QString& text);

QString normaliseMkCode(const QString& box);         // exactly 4 stays; else first 4 of box+"0000"
QString normaliseIdMode2(const QString& box);        // exactly 4 stays; else first 4 of "%04d" of value (0 if none)
QString normaliseCustomCode(const QString& box);     // trimmed; not 4 characters -> "8341"
QString normaliseIdMode1(const QString& box);        // exactly 4 stays; else first 4 of box+"0000"

QByteArray mkCommand(const QString& code);          // "MK:" + code
QByteArray idCommand(int32_t value);                // "ID:%02X%02X" low byte, high byte
QByteArray customCommand(const QString& code);      // "CUSTOM:" + code
QByteArray keyCommand(int key, const QString& cell);  // "KC:%02d,%s", "0xFF" for an empty cell

}  // namespace link
