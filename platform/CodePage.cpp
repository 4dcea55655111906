// CP932 conversion through glibc iconv. glibc's "CP932" is the Windows table (0x5C stays a
// backslash, 81 60 is the wave dash, NEC and IBM extensions included), unlike its
// "SHIFT_JIS". Each thread keeps its own pair of converters, so conversions on the receive
// thread and the user-interface thread never share iconv state. On top of iconv sits the small
// layer the header describes, which makes every byte string survive a round trip.
//
// Decoding walks the bytes once. Which bytes read as a character, which start a two-byte one and
// which two-byte sequences come back from iconv as the same bytes is asked of iconv itself the
// first time a thread meets each of them and remembered; the stretches between kept bytes then go
// to iconv whole, so the cost stays in proportion to the input however many bytes are kept.

#include "CodePage.h"

#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace platform {

// iconv is told "UTF-16LE" for the UTF-16 units Qt holds in host order.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "CP932 conversion assumes a little-endian host");

namespace {

constexpr char16_t kKeptByteBase = 0xF700;

thread_local std::uint64_t t_converterBytes = 0;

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
    thread_local Converter c("UTF-16LE", "CP932");
    return c;
}

Converter& encoder()
{
    thread_local Converter c("CP932", "UTF-16LE");
    return c;
}

size_t convert(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft)
{
    const size_t offered = *inLeft;
    const size_t r = iconv(cd, in, inLeft, out, outLeft);
    t_converterBytes += offered - *inLeft;  // leaves errno as iconv set it
    return r;
}

// The character a byte stands for when it does not start a character CP932 reads back the
// same: the Windows single bytes, else the private-use character of the byte.
char16_t keptByte(uint8_t b)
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
        return b < 0x80 ? char16_t(b) : char16_t(kKeptByteBase + b);
    }
}

// The byte a character of the layer stands for, or -1 for a character iconv handles.
int layerByte(char16_t c)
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

// How many units of text at i make one character: two for a surrogate pair, else one.
size_t characterUnits(const char16_t* units, size_t i, size_t count)
{
    return QChar::isHighSurrogate(units[i]) && i + 1 < count && QChar::isLowSurrogate(units[i + 1]) ? 2 : 1;
}

// Encodes characters that are not the layer's with iconv; one CP932 lacks becomes '?'.
void encodePlain(QByteArray& out, const char16_t* units, size_t count)
{
    if (count == 0)
        return;
    if (std::all_of(units, units + count, [](char16_t u) { return u < 0x80; })) {
        for (size_t i = 0; i < count; ++i)
            out.append(char(units[i]));
        return;
    }
    Converter& conv = encoder();
    if (!conv.ok()) {
        for (size_t i = 0; i < count; i += characterUnits(units, i, count))
            out.append(units[i] < 0x80 ? char(units[i]) : '?');
        return;
    }
    iconv_t cd = conv.get();
    const qsizetype start = out.size();
    // Two bytes at most for each unit: a character is one or two bytes, a surrogate pair one '?'.
    out.resize(start + qsizetype(2 * count));
    char* in = const_cast<char*>(reinterpret_cast<const char*>(units));
    size_t inLeft = count * sizeof(char16_t);
    char* outp = out.data() + start;
    size_t outLeft = 2 * count;
    while (inLeft > 0) {
        if (convert(cd, &in, &inLeft, &outp, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {  // not for CP932 as it is, but never write past the end
            const qsizetype written = outp - out.constData();
            out.resize(out.size() + qsizetype(2 * count));
            outp = out.data() + written;
            outLeft += 2 * count;
            continue;
        }
        // A character CP932 cannot hold (or a lone surrogate): a visible '?' in its place, then
        // the next one.
        const size_t at = count - inLeft / sizeof(char16_t);
        const size_t skip = characterUnits(units, at, count);
        *outp++ = '?';
        --outLeft;
        in += skip * sizeof(char16_t);
        inLeft -= skip * sizeof(char16_t);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(qsizetype(outp - out.constData()));
}

void encodeUnits(QByteArray& out, const char16_t* units, size_t count)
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

// Converts bytes with iconv into UTF-16 units; returns the units written, or -1 when iconv does
// not read all of the bytes as characters.
int decodeSmall(const char* bytes, size_t size, char16_t (&units)[2])
{
    char* in = const_cast<char*>(bytes);
    size_t inLeft = size;
    char* outp = reinterpret_cast<char*>(units);
    size_t outLeft = sizeof units;
    if (convert(decoder().get(), &in, &inLeft, &outp, &outLeft) == size_t(-1) || inLeft != 0)
        return -1;
    return int((sizeof units - outLeft) / sizeof(char16_t));
}

// Whether bytes decode to one character that encodes back to the same bytes.
bool readsAsOneCharacter(const char* bytes, size_t size)
{
    char16_t units[2];
    if (decodeSmall(bytes, size, units) != 1)
        return false;
    QByteArray back;
    encodeUnits(back, units, 1);
    return size_t(back.size()) == size && std::memcmp(back.constData(), bytes, size) == 0;
}

// What iconv makes of each byte from 80h on and of each lead byte with the byte after it, asked
// the first time this thread meets it.
class Readings {
public:
    enum class Single : uint8_t { Unknown, Character, Lead, Kept };

    Single single(uint8_t b)
    {
        Single& s = m_single[b - 0x80u];
        if (s == Single::Unknown)
            s = learnSingle(b);
        return s;
    }

    // Whether lead and trail make one character that encodes back to them.
    bool pairReads(uint8_t lead, uint8_t trail)
    {
        Pair& p = m_pairs[size_t(lead - 0x80u) << 8 | trail];
        if (p == Pair::Unknown) {
            const char bytes[] = {char(lead), char(trail)};
            p = readsAsOneCharacter(bytes, 2) ? Pair::Reads : Pair::Kept;
        }
        return p == Pair::Reads;
    }

private:
    enum class Pair : uint8_t { Unknown, Reads, Kept };

    static Single learnSingle(uint8_t b)
    {
        const char byte = char(b);
        if (readsAsOneCharacter(&byte, 1))
            return Single::Character;
        char* in = const_cast<char*>(&byte);
        size_t inLeft = 1;
        char16_t units[2];
        char* outp = reinterpret_cast<char*>(units);
        size_t outLeft = sizeof units;
        const bool incomplete =
            convert(decoder().get(), &in, &inLeft, &outp, &outLeft) == size_t(-1) && errno == EINVAL;
        return incomplete ? Single::Lead : Single::Kept;
    }

    std::array<Single, 0x80> m_single{};
    std::array<Pair, 0x80 * 0x100> m_pairs{};
};

Readings& readings()
{
    thread_local Readings r;
    return r;
}

// Appends bytes that are all characters iconv reads back the same, in one conversion.
void appendCharacters(QString& out, const char* bytes, size_t size, bool onlyAscii)
{
    if (size == 0)
        return;
    if (onlyAscii) {
        out.append(QLatin1String(bytes, qsizetype(size)));
        return;
    }
    // One unit at most for each byte: every CP932 character is in the Basic Multilingual Plane.
    const qsizetype start = out.size();
    out.resize(start + qsizetype(size));
    char* in = const_cast<char*>(bytes);
    size_t inLeft = size;
    char* outp = reinterpret_cast<char*>(out.data() + start);
    size_t outLeft = size * sizeof(char16_t);
    iconv_t cd = decoder().get();
    while (inLeft > 0) {
        if (convert(cd, &in, &inLeft, &outp, &outLeft) != size_t(-1))
            break;
        const int err = errno;
        // Neither is expected for bytes read one by one before: room for more units, or a byte
        // kept so that the round trip holds.
        if (err == E2BIG || outLeft < sizeof(char16_t)) {
            const qsizetype written = reinterpret_cast<QChar*>(outp) - out.constData();
            out.resize(out.size() + qsizetype(size));
            outp = reinterpret_cast<char*>(out.data() + written);
            outLeft += size * sizeof(char16_t);
            if (err == E2BIG)
                continue;
        }
        *reinterpret_cast<char16_t*>(outp) = keptByte(uint8_t(*in));
        outp += sizeof(char16_t);
        outLeft -= sizeof(char16_t);
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(qsizetype(reinterpret_cast<QChar*>(outp) - out.constData()));
}

// Decodes bytes[0..size) into out. Returns how many bytes were used; fewer than size only when
// keepTail is set and the bytes end in the first byte of a two-byte character.
size_t decodeInto(QString& out, const char* bytes, size_t size, bool keepTail)
{
    if (!decoder().ok()) {
        // Without the gconv modules nothing can be read as CP932; keep ASCII legible.
        for (size_t i = 0; i < size; ++i)
            out.append(QChar(keptByte(uint8_t(bytes[i]))));
        return size;
    }
    Readings& read = readings();
    size_t start = 0;  // of the characters not yet appended
    bool onlyAscii = true;
    size_t pos = 0;
    while (pos < size) {
        const auto b = uint8_t(bytes[pos]);
        size_t length = 0;  // of the character at pos; 0 when the byte is kept
        if (b < 0x80) {
            length = 1;
        } else {
            switch (read.single(b)) {
            case Readings::Single::Character:
                length = 1;
                break;
            case Readings::Single::Lead:
                if (pos + 1 == size && keepTail) {
                    appendCharacters(out, bytes + start, pos - start, onlyAscii);
                    return pos;
                }
                if (pos + 1 < size && read.pairReads(b, uint8_t(bytes[pos + 1])))
                    length = 2;
                break;
            default:
                break;
            }
        }
        if (length > 0) {
            onlyAscii = onlyAscii && b < 0x80;
            pos += length;
            continue;
        }
        // A byte that starts no character read back the same: kept, and the next one is read
        // anew (a bad trail byte such as 0x20 is read again as itself).
        appendCharacters(out, bytes + start, pos - start, onlyAscii);
        out.append(QChar(keptByte(b)));
        start = ++pos;
        onlyAscii = true;
    }
    appendCharacters(out, bytes + start, size - start, onlyAscii);
    return size;
}

// Calls fn with the index and the text of each character of text (a surrogate pair stays whole).
template <typename Fn> void forEachCharacter(const QString& text, Fn fn)
{
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const size_t count = size_t(text.size());
    for (size_t i = 0; i < count;) {
        const size_t n = characterUnits(units, i, count);
        fn(qsizetype(i), text.mid(qsizetype(i), qsizetype(n)));
        i += n;
    }
}

// Whether CP932 lacks the character c altogether (it would be written as '?').
bool lacks(const QString& c)
{
    return c.at(0).unicode() >= 0x80 && toCp932(c) == "?";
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
    out.reserve(text.size() * 2);
    encodeUnits(out, reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    return out;
}

QString cp932Unholdable(const QString& text)
{
    QString lost;
    if (fromCp932(toCp932(text)) == text)
        return lost;
    forEachCharacter(text, [&lost](qsizetype, const QString& c) {
        if (fromCp932(toCp932(c)) != c && !lost.contains(c))
            lost += c;
    });
    return lost;
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);  // decoding happens here, at the conversion
    Q_UNUSED(text);
    return !decoder.hasError();
}

QString cp932Fit(const QString& text, QString* dropped, qsizetype* cursor)
{
    if (fromCp932(toCp932(text)) == text)
        return text;
    QString held;
    held.reserve(text.size());
    qsizetype heldCursor = cursor ? std::clamp<qsizetype>(*cursor, 0, text.size()) : 0;
    const qsizetype cursorAt = heldCursor;
    forEachCharacter(text, [&](qsizetype at, const QString& c) {
        if (!lacks(c)) {
            held += c;
            return;
        }
        if (dropped && !dropped->contains(c))
            *dropped += c;
        if (at < cursorAt)
            heldCursor -= c.size();
    });
    // The bytes of the whole text, read back: a kept lead byte and the character typed after
    // it may read as one character, which is what will be saved and sent.
    const QString fitted = fromCp932(toCp932(held));
    if (cursor)
        *cursor = std::min(fromCp932(toCp932(held.left(heldCursor))).size(), fitted.size());
    return fitted;
}

std::uint64_t cp932ConverterBytes()
{
    return t_converterBytes;
}

QString Cp932Decoder::decode(const QByteArray& piece)
{
    m_pending.append(piece);
    QString out;
    out.reserve(m_pending.size());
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
