#pragma once
// The module's command lines and the normalising of the header boxes, as plain functions of
// texts. Texts are QStrings as the boxes hold them; command lines are narrow CP932 bytes.

#include <QByteArray>
#include <QString>
#include <optional>

namespace comlink {

// Strict signed 32-bit integer as the toolkit's StrToInt reads it: blanks (spaces, tabs) before
// it, one sign, then decimal digits, or hexadecimal digits after "$", "x" or "0x" (either
// case); nothing may follow the digits, not even a blank. Decimal values outside the signed
// 32-bit range are no integer; hexadecimal digits are a 32-bit pattern up to FFFFFFFF
// ("$FFFFFFFF" is -1), negated modulo 2^32 after a minus sign.
std::optional<int32_t> strToInt(const QString& text);
// The same with decimal digits only ("$10", "x10", "0x10" are no integer). The header boxes'
// ID number in both modes is read with this: it is the box's decimal value.
std::optional<int32_t> strToDecimal(const QString& text);

// Header boxes before the registration sends them; lengths count UTF-16 units as the box does.
QString normaliseMkCode(const QString& box); // exactly 4 stays; else first 4 of box+"0000"
QString
normaliseIdMode2(const QString& box); // exactly 4 stays; else first 4 of "%04d" of strToDecimal (0 if none)
QString
normaliseCustomCode(const QString& box); // characters <= U+0020 trimmed at both ends; not 4 left -> "8341"
QString normaliseIdMode1(const QString& box); // exactly 4 stays; else first 4 of box+"0000"

QByteArray mkCommand(const QString& code);           // "MK:" + code
QByteArray idCommand(int32_t value);                 // "ID:%02X%02X" low byte, high byte
QByteArray customCommand(const QString& code);       // "CUSTOM:" + code
QByteArray keyCommand(int key, const QString& cell); // "KC:%02d,%s", "0xFF" for an empty cell
// Texts go out as CP932 (toCp932); the cell text of a key code is sent as it is.

// The value of c as a digit of base (up to 16, either case of a-f), or -1.
int digitValue(QChar c, int base);

} // namespace comlink
