// CP932 conversion through glibc iconv. glibc's "CP932" is the Windows table (0x5C stays a
// backslash, 81 60 is the wave dash, NEC and IBM extensions included), unlike its
// "SHIFT_JIS". Each thread keeps its own pair of converters, so conversions on the receive
// thread and the user-interface thread never share iconv state.

#include "CodePage.h"

#include <QList>
#include <QtEndian>
#include <cerrno>
#include <iconv.h>

namespace platform {

// iconv is told "UTF-32LE" for the UCS-4 units Qt hands over in host order.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "CP932 conversion assumes a little-endian host");

namespace {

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

void appendUcs4(QString& out, const char32_t* units, size_t count)
{
    out.append(QString::fromUcs4(units, qsizetype(count)));
}

// Decodes bytes[0..size) into out. Returns how many bytes were used; fewer than size only when
// keepTail is set and the bytes end in the first byte of a two-byte character.
size_t decodeInto(QString& out, const char* bytes, size_t size, bool keepTail)
{
    Converter& conv = decoder();
    if (!conv.ok()) {
        // Without the gconv modules nothing can be read as CP932; keep ASCII legible.
        for (size_t i = 0; i < size; ++i)
            out.append(uint8_t(bytes[i]) < 0x80 ? QChar(bytes[i]) : QChar(0xFFFD));
        return size;
    }
    iconv_t cd = conv.get();
    char* in = const_cast<char*>(bytes);
    size_t inLeft = size;
    char32_t buf[256];
    while (inLeft > 0) {
        char* outp = reinterpret_cast<char*>(buf);
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        const int err = errno;
        appendUcs4(out, buf, (sizeof buf - outLeft) / sizeof(char32_t));
        if (r != size_t(-1))
            break;
        if (err == E2BIG)
            continue;
        if (err == EINVAL && keepTail)
            return size - inLeft;
        // EILSEQ, or EINVAL at the very end: one replacement for the offending byte, then go
        // on with the next one (a bad trail byte such as 0x20 is read again as itself).
        out.append(QChar(0xFFFD));
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return size;
}

}  // namespace

QString fromCp932(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    decodeInto(out, bytes.constData(), size_t(bytes.size()), false);
    return out;
}

QByteArray toCp932(const QString& text)
{
    QByteArray out;
    if (text.isEmpty())
        return out;
    const QList<uint> ucs4 = text.toUcs4();  // lone surrogates arrive as U+FFFD
    Converter& conv = encoder();
    if (!conv.ok()) {
        for (uint c : ucs4)
            out.append(c < 0x80 ? char(c) : '?');
        return out;
    }
    iconv_t cd = conv.get();
    char* in = const_cast<char*>(reinterpret_cast<const char*>(ucs4.constData()));
    size_t inLeft = size_t(ucs4.size()) * sizeof(uint);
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
        in += sizeof(uint);
        inLeft -= sizeof(uint);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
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
