// Frame cutting, reply building and the module's command check (see Framing.h).

#include "Framing.h"

#include <cctype>
#include <cstdio>

namespace modulesim {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;

// The four digits must also end the string: for "MK:12AF" from is 3 and the size must be 7.
bool isHex4(const std::string& s, size_t from)
{
    if (s.size() != from + 4)
        return false;
    for (size_t i = from; i < s.size(); ++i) {
        // Where char is signed, bytes of 80h and above are negative, which isxdigit() does not
        // allow; hence the cast.
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

bool startsWith(const std::string& s, const char* prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the string
    // is not searched.
    return s.rfind(prefix, 0) == 0;
}

} // namespace

Delimiter delimiterFromName(const std::string& name)
{
    if (name == "ETX")
        return Delimiter::Etx;
    if (name == "CR")
        return Delimiter::Cr;
    if (name == "LF")
        return Delimiter::Lf;
    if (name == "CRLF")
        return Delimiter::CrLf;
    if (name == "BCC")
        return Delimiter::Bcc;
    return Delimiter::None;
}

const char* delimiterName(Delimiter d)
{
    switch (d) {
    case Delimiter::Etx:
        return "ETX";
    case Delimiter::Cr:
        return "CR";
    case Delimiter::Lf:
        return "LF";
    case Delimiter::CrLf:
        return "CRLF";
    case Delimiter::Bcc:
        return "BCC";
    case Delimiter::None:
        break;
    }
    return "none";
}

Bytes buildFrame(const FrameFormat& format, const std::string& payload)
{
    Bytes out;
    out.reserve(payload.size() + 3);
    // This layout returns early and so ignores stxHeader, as take() does. The sum wraps at 256;
    // payload "AB" gives 41h 42h, sum 83h, then 0Dh.
    if (format.delimiter == Delimiter::Bcc) {
        uint8_t sum = 0;
        for (char c : payload) {
            out.push_back(uint8_t(c));
            sum = uint8_t(sum + uint8_t(c));
        }
        out.push_back(sum);
        out.push_back(kCr);
        return out;
    }
    if (format.stxHeader)
        out.push_back(kStx);
    out.insert(out.end(), payload.begin(), payload.end());
    switch (format.delimiter) {
    case Delimiter::Etx:
        out.push_back(kEtx);
        break;
    case Delimiter::Cr:
        out.push_back(kCr);
        break;
    case Delimiter::Lf:
        out.push_back(kLf);
        break;
    case Delimiter::CrLf:
        out.push_back(kCr);
        out.push_back(kLf);
        break;
    case Delimiter::Bcc:
    case Delimiter::None:
        break;
    }
    return out;
}

// Turns the whole buffer into one frame and starts the next from nothing. payloadEnd is an index
// into the buffer, header byte included; what follows it stays in raw only.
Frame FrameSplitter::take(size_t payloadEnd)
{
    Frame f;
    f.raw = std::move(m_buf);
    // A moved-from vector has no promised content, and feed() relies on an empty buffer after a
    // cut.
    m_buf.clear();
    m_sum = 0;
    size_t begin = 0;
    if (m_format.stxHeader && m_format.delimiter != Delimiter::Bcc) {
        if (!f.raw.empty() && f.raw[0] == kStx)
            begin = 1;
        else
            f.headerMissing = true;
    }
    // A frame of only header and delimiter has an empty payload: for 02h 0Dh with Delimiter::Cr
    // both begin and payloadEnd are 1.
    if (payloadEnd > begin)
        f.payload.assign(f.raw.begin() + long(begin), f.raw.begin() + long(payloadEnd));
    return f;
}

// m_buf and m_sum last between calls, so a frame may arrive in pieces and one call may complete
// several.
std::vector<Frame> FrameSplitter::feed(const uint8_t* data, size_t size)
{
    std::vector<Frame> frames;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        const size_t n = m_buf.size(); // bytes before this one
        m_buf.push_back(b);
        switch (m_format.delimiter) {
        case Delimiter::Etx:
            if (b == kEtx)
                frames.push_back(take(n));
            break;
        case Delimiter::Cr:
            if (b == kCr)
                frames.push_back(take(n));
            break;
        case Delimiter::Lf:
            if (b == kLf)
                frames.push_back(take(n));
            break;
        case Delimiter::CrLf:
            if (b == kLf && n >= 1 && m_buf[n - 1] == kCr)
                frames.push_back(take(n - 1));
            break;
        case Delimiter::Bcc:
            // A 0Dh ends the frame when the byte before it is the sum of all bytes before that;
            // otherwise it belongs to the payload (or is a check byte that happens to be 0Dh).
            if (b == kCr && n >= 1 && uint8_t(m_sum - m_buf[n - 1]) == m_buf[n - 1]) {
                // m_sum already includes the check byte, so taking that off gives the sum before
                // it. For 41h 42h 83h, m_sum is 06h (106h cut to 8 bits) and 06h - 83h wraps to
                // 83h: a match, with the payload ending at index 2.
                frames.push_back(take(n - 1));
                continue;
            }
            break;
        case Delimiter::None:
            break;
        }
        // True only if no frame was cut at this byte. After a cut the buffer is empty, and the
        // delimiter must not count towards the next frame's sum.
        if (!m_buf.empty() && m_buf.size() == n + 1) {
            m_sum = uint8_t(m_sum + b);
            if (m_buf.size() >= kMaxFrame)
                frames.push_back(take(m_buf.size()));
        }
    }
    return frames;
}

std::optional<Frame> FrameSplitter::endBurst()
{
    if (m_buf.empty())
        return std::nullopt;
    return take(m_buf.size());
}

// m_nextKey moves only when a command is accepted, so a rejected one leaves the expected key as it
// was.
std::string CommandCheck::check(const std::string& p)
{
    if (startsWith(p, "MK:") || startsWith(p, "ID:") || startsWith(p, "CUSTOM:")) {
        const size_t from = p.find(':') + 1;
        if (!isHex4(p, from))
            return "header value is not four hex digits";
        m_nextKey = 1;
        return {};
    }
    if (startsWith(p, "KC:")) {
        // The size is tested first, which keeps the indexing in range. In "KC:07,1234" the digits
        // at 3 and 4 give key 7 and the code starts at 6.
        if (p.size() < 6 || !std::isdigit(static_cast<unsigned char>(p[3])) ||
            !std::isdigit(static_cast<unsigned char>(p[4])) || p[5] != ',')
            return "key number is not two digits and a comma";
        const int key = (p[3] - '0') * 10 + (p[4] - '0');
        if (key < 1 || key > 70)
            return "key number out of 01-70";
        // After key 7 only 8 or 1 passes. After key 70 m_nextKey is 71, which the range test above
        // refuses, so only key 1 can follow without a new header.
        if (key != 1 && key != m_nextKey) {
            char why[64];
            std::snprintf(why, sizeof why, "key %02d out of order (expected %02d)", key, m_nextKey);
            return why;
        }
        if (p.size() == 6)
            return "empty key code";
        m_nextKey = key + 1;
        return {};
    }
    if (p == "Quit") {
        m_nextKey = 1;
        return {};
    }
    // Unlike Quit, Q leaves the key order untouched.
    if (p == "Q")
        return {};
    return "unknown command";
}

std::string renderBytes(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Keeps control bytes apart from text: "OK", 0Dh, "A" becomes "OK 0Dh A". Bytes of 80h and
    // above pass unchanged.
    bool afterControl = false;
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        if (b < 0x20 || b == 0x7F) {
            out += ' ';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
            out += 'h';
            afterControl = true;
        } else {
            if (afterControl)
                out += ' ';
            out += c;
            afterControl = false;
        }
    }
    return out;
}

} // namespace modulesim
