// The module's command lines and the normalising of the header boxes. The integer readers here
// are the strict ones the registration and the data files use: a text is an integer only when
// nothing but the number is in it (blanks before it excepted).

#include "Commands.h"

#include "CodePage.h"

namespace comlink {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}


// Blanks, a sign, then decimal digits, or (when allowHex) hexadecimal digits after "$", "x" or
// "0x". Decimal values must fit a signed 32-bit integer; hexadecimal ones are a 32-bit pattern
// (up to FFFFFFFF, so "$FFFFFFFF" is -1), negated modulo 2^32 after a minus sign.
std::optional<int32_t> parseInteger(QStringView s, bool allowHex)
{
    qsizetype i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    int base = 10;
    if (allowHex && i < s.size()) {
        if (s[i] == u'$' || s[i] == u'x' || s[i] == u'X') {
            base = 16;
            ++i;
        } else if (s[i] == u'0' && i + 1 < s.size() && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
            base = 16;
            i += 2;
        }
    }
    if (i == s.size())
        return std::nullopt;
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const int d = digitValue(s[i], base);
        if (d < 0)
            return std::nullopt;
        value = value * uint64_t(base) + uint64_t(d);
        if (value > limit)
            return std::nullopt;
    }
    uint32_t bits = uint32_t(value);
    if (negative)
        bits = 0u - bits;
    return int32_t(bits);
}

QByteArray withPrefix(const char* prefix, const QString& text)
{
    return QByteArray(prefix) + platform::toCp932(text);
}

// The first four characters of box followed by "0000": the box itself when it already has four.
QString padOrCut(const QString& box)
{
    return box.size() == 4 ? box : (box + QStringLiteral("0000")).left(4);
}

} // namespace

std::optional<int32_t> strToInt(const QString& text)
{
    return parseInteger(text, true);
}

std::optional<int32_t> strToDecimal(const QString& text)
{
    return parseInteger(text, false);
}

QString normaliseMkCode(const QString& box)
{
    return padOrCut(box);
}

QString normaliseIdMode2(const QString& box)
{
    if (box.size() == 4)
        return box;
    return QString::asprintf("%04d", strToDecimal(box).value_or(0)).left(4);
}

QString normaliseCustomCode(const QString& box)
{
    // Blanks and control characters, i.e. everything up to U+0020, go at both ends.
    qsizetype begin = 0;
    qsizetype end = box.size();
    while (begin < end && box[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && box[end - 1].unicode() <= 0x20)
        --end;
    const QString trimmed = box.mid(begin, end - begin);
    return trimmed.size() == 4 ? trimmed : QStringLiteral("8341");
}

QString normaliseIdMode1(const QString& box)
{
    return padOrCut(box);
}

QByteArray mkCommand(const QString& code)
{
    return withPrefix("MK:", code);
}

QByteArray idCommand(int32_t value)
{
    const uint32_t v = uint32_t(value);
    return QByteArray("ID:") + QByteArray::number(v & 0xFF, 16).toUpper().rightJustified(2, '0') +
           QByteArray::number((v >> 8) & 0xFF, 16).toUpper().rightJustified(2, '0');
}

QByteArray customCommand(const QString& code)
{
    return withPrefix("CUSTOM:", code);
}

QByteArray keyCommand(int key, const QString& cell)
{
    const QByteArray head = QByteArray("KC:") + QByteArray::number(key).rightJustified(2, '0') + ',';
    return head + (cell.isEmpty() ? QByteArray("0xFF") : platform::toCp932(cell));
}

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int d = -1;
    if (u >= u'0' && u <= u'9')
        d = u - u'0';
    else if (u >= u'a' && u <= u'f')
        d = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        d = u - u'A' + 10;
    return d < base ? d : -1;
}

} // namespace comlink
