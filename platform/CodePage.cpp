// CP932 conversion through glibc iconv. glibc's "CP932" is the Windows table (0x5C stays a
// backslash, 81 60 is the wave dash, NEC and IBM extensions included), unlike its
// "SHIFT_JIS". Each thread keeps its own pair of converters, so conversions on the receive
// thread and the user-interface thread never share iconv state. On top of iconv sits the small
// layer the header describes, which makes every byte string survive a round trip.

#include "CodePage.h"

#include <QList>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace platform {

// iconv is told "UTF-32LE" for the UCS-4 units Qt hands over in host order.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "CP932 conversion assumes a little-endian host");

namespace {

constexpr char32_t kKeptByteBase = 0xF700;

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != iconv_t(-1); }
    iconv_t get()
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // start from the initial state
        return m_cd;
    }

private:
    iconv_t m_cd;
};

Converter& decoder()
{
    thread_local Converter c("UTF-32LE", "CP932");
    return c;
}

Converter& encoder()
{
    thread_local Converter c("CP932", "UTF-32LE");
    return c;
}

// The character a byte stands for when it does not start a character CP932 reads back the
// same: the Windows single bytes, else the private-use character of the byte.
char32_t keptByte(uint8_t b)
{
    switch (b) {
    case 0x80:
        return 0x0080;
    case 0xA0:
        return 0xF8F0;
    case 0xFD:
        return 0xF8F1;
    case 0xFE:
        return 0xF8F2;
    case 0xFF:
        return 0xF8F3;
    default:
        return b < 0x80 ? char32_t(b) : kKeptByteBase + b;
    }
}

// The byte a character of the layer stands for, or -1 for a character iconv handles.
int layerByte(char32_t c)
{
    if (c == 0x0080)
        return 0x80;
    if (c == 0xF8F0)
        return 0xA0;
    if (c >= 0xF8F1 && c <= 0xF8F3)
        return int(0xFD + (c - 0xF8F1));
    if (c >= kKeptByteBase + 0x80 && c <= kKeptByteBase + 0xFF)
        return int(c - kKeptByteBase);
    return -1;
}

// Encodes characters that are not the layer's with iconv; one CP932 lacks becomes '?'.
void encodePlain(QByteArray& out, const char32_t* units, size_t count)
{
    if (count == 0)
        return;
    Converter& conv = encoder();
    if (!conv.ok()) {
        for (size_t i = 0; i < count; ++i)
            out.append(units[i] < 0x80 ? char(units[i]) : '?');
        return;
    }
    iconv_t cd = conv.get();
    char* in = const_cast<char*>(reinterpret_cast<const char*>(units));
    size_t inLeft = count * sizeof(char32_t);
    char buf[512];
    while (inLeft > 0) {
        char* outp = buf;
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        const int err = errno;
        out.append(buf, qsizetype(sizeof buf - outLeft));
        if (r != size_t(-1))
            break;
        if (err == E2BIG)
            continue;
        // A character CP932 cannot hold: a visible '?' in its place, then the next one.
        out.append('?');
        in += sizeof(char32_t);
        inLeft -= sizeof(char32_t);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

void encodeUnits(QByteArray& out, const char32_t* units, size_t count)
{
    size_t runStart = 0;
    for (size_t i = 0; i < count; ++i) {
        const int b = layerByte(units[i]);
        if (b < 0)
            continue;
        encodePlain(out, units + runStart, i - runStart);
        out.append(char(b));
        runStart = i + 1;
    }
    encodePlain(out, units + runStart, count - runStart);
}

// Decodes with iconv until the end or the first byte it refuses; returns the bytes used.
// err is 0 at the end, EILSEQ at a byte that starts no character, EINVAL at a lead byte that
// ends the input.
size_t decodeRun(const char* bytes, size_t size, std::vector<char32_t>& chars, int& err)
{
    iconv_t cd = decoder().get();
    char* in = const_cast<char*>(bytes);
    size_t inLeft = size;
    char32_t buf[256];
    err = 0;
    while (inLeft > 0) {
        char* outp = reinterpret_cast<char*>(buf);
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        const int e = errno;
        chars.insert(chars.end(), buf, buf + (sizeof buf - outLeft) / sizeof(char32_t));
        if (r != size_t(-1))
            break;
        if (e == E2BIG)
            continue;
        err = e;
        break;
    }
    return size - inLeft;
}

// How many of chars, decoded from bytes[0..size), encode back to the same bytes, and how many
// bytes those are. CP932 spells some characters twice (NEC and IBM rows); iconv writes the
// usual spelling, so the other one must stay as bytes.
std::pair<size_t, size_t> sameOnReturn(const char* bytes, size_t size, const std::vector<char32_t>& chars)
{
    // Only the rows from 87h and from EDh on hold characters spelt elsewhere too; text
    // without those bytes needs no check.
    bool plain = true;
    for (size_t i = 0; i < size && plain; ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        plain = b != 0x87 && b < 0xED;
    }
    if (plain)
        return {chars.size(), size};
    QByteArray back;
    encodeUnits(back, chars.data(), chars.size());
    if (size_t(back.size()) == size && std::memcmp(back.constData(), bytes, size) == 0)
        return {chars.size(), size};
    size_t offset = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        back.clear();
        encodeUnits(back, &chars[i], 1);
        if (offset + size_t(back.size()) > size || std::memcmp(back.constData(), bytes + offset, back.size()) != 0)
            return {i, offset};
        offset += size_t(back.size());
    }
    return {chars.size(), offset};
}

// Decodes bytes[0..size) into out. Returns how many bytes were used; fewer than size only when
// keepTail is set and the bytes end in the first byte of a two-byte character.
size_t decodeInto(QString& out, const char* bytes, size_t size, bool keepTail)
{
    if (!decoder().ok()) {
        // Without the gconv modules nothing can be read as CP932; keep ASCII legible.
        for (size_t i = 0; i < size; ++i)
            out.append(QChar(char16_t(keptByte(uint8_t(bytes[i])))));
        return size;
    }
    std::vector<char32_t> chars;
    size_t pos = 0;
    while (pos < size) {
        chars.clear();
        int err = 0;
        const size_t used = decodeRun(bytes + pos, size - pos, chars, err);
        const auto [goodChars, goodBytes] = sameOnReturn(bytes + pos, used, chars);
        out.append(QString::fromUcs4(chars.data(), qsizetype(goodChars)));
        pos += goodBytes;
        if (goodBytes == used) {
            if (pos == size)
                break;
            if (err == EINVAL && keepTail)
                return pos;
        }
        // A byte that starts no character read back the same: kept, and the next one is read
        // anew (a bad trail byte such as 0x20 is read again as itself).
        out.append(QChar(char16_t(keptByte(uint8_t(bytes[pos])))));
        ++pos;
    }
    return size;
}

// Calls fn with each character of text as a string of its own (a surrogate pair stays whole).
template <typename Fn> void forEachCharacter(const QString& text, Fn fn)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        fn(text.mid(i, n));
        i += n - 1;
    }
}

}  // namespace

QString fromCp932(const QByteArray& bytes)
{
    // Bytes below 80h are the same characters in CP932 (5Ch stays a backslash, 7Eh a tilde),
    // and most text on the line is nothing else: it needs no converter.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    QString out;
    out.reserve(bytes.size());
    decodeInto(out, bytes.constData(), size_t(bytes.size()), false);
    return out;
}

QByteArray toCp932(const QString& text)
{
    // The same below 80h as in fromCp932: plain ASCII is its own encoding.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLatin1();
    QByteArray out;
    const QList<uint> ucs4 = text.toUcs4();  // lone surrogates arrive as U+FFFD
    static_assert(sizeof(uint) == sizeof(char32_t));
    encodeUnits(out, reinterpret_cast<const char32_t*>(ucs4.constData()), size_t(ucs4.size()));
    return out;
}

QString cp932Unholdable(const QString& text)
{
    QString lost;
    if (fromCp932(toCp932(text)) == text)
        return lost;
    forEachCharacter(text, [&lost](const QString& c) {
        if (fromCp932(toCp932(c)) != c && !lost.contains(c))
            lost += c;
    });
    return lost;
}

QString cp932Fit(const QString& text, QString* dropped)
{
    if (fromCp932(toCp932(text)) == text)
        return text;
    QString fitted;
    fitted.reserve(text.size());
    forEachCharacter(text, [&](const QString& c) {
        const QByteArray bytes = toCp932(c);
        if (bytes == "?" && c != QLatin1String("?")) {
            if (dropped && !dropped->contains(c))
                *dropped += c;
            return;
        }
        fitted += fromCp932(bytes);
    });
    return fitted;
}

QString Cp932Decoder::decode(const QByteArray& piece)
{
    m_pending.append(piece);
    QString out;
    const size_t used = decodeInto(out, m_pending.constData(), size_t(m_pending.size()), true);
    m_pending.remove(0, qsizetype(used));
    return out;
}

QString Cp932Decoder::flush()
{
    QString out;
    decodeInto(out, m_pending.constData(), size_t(m_pending.size()), false);
    m_pending.clear();
    return out;
}

}  // namespace platform
