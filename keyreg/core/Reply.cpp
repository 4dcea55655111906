// Reply assembly and rendering. The assembler holds the reply being built; the link feeds it
// the bytes of each read and shows what take() returns, either when feed() reports the reply
// complete or after the receive time-out.

#include "Reply.h"

namespace comlink {

int recvDlmtMode(const std::string& recvDlmt)
{
    if (recvDlmt == "ETX")
        return 1;
    if (recvDlmt == "CR")
        return 2;
    if (recvDlmt == "LF")
        return 3;
    if (recvDlmt == "CRLF")
        return 4;
    return 0;
}

namespace {

// The last byte of the receive delimiter of a mode, -1 for none: ETX, CR, LF, the LF of CR LF.
int delimiterEnd(int mode)
{
    switch (mode) {
    case 1:
        return 0x03;
    case 2:
        return 0x0D;
    case 3:
    case 4:
        return 0x0A;
    default:
        return -1;
    }
}

}  // namespace

bool ReplyAssembler::feed(uint8_t byte)
{
    m_buf.append(char(byte));
    bool end = m_buf.size() > kReplyLimit;
    if (byte == 0x06 || byte == 0x15)
        end = true;
    if (byte != delimiterEnd(m_mode))
        return end;
    if (m_mode != 4)
        return true;
    // Only the pair CR LF is the delimiter; it is dropped, and a reply that was nothing but the
    // pair is shown as one space so that the monitor still gets a line for it.
    if (m_buf.size() >= 2 && m_buf.at(m_buf.size() - 2) == '\x0D') {
        m_buf.chop(2);
        if (m_buf.isEmpty())
            m_buf.append(' ');
        end = true;
    }
    return end;
}

int ReplyAssembler::feedSome(const uint8_t* bytes, int n, bool* complete)
{
    *complete = false;
    const int delimiter = delimiterEnd(m_mode);
    // Only these bytes, or the one that fills the reply, can end it; the bytes between go in
    // as one run, and feed() decides on each of those.
    const auto mayEnd = [delimiter](uint8_t b) { return b == 0x06 || b == 0x15 || b == delimiter; };
    int runStart = 0;
    for (int i = 0; i < n; ++i) {
        const bool fills = m_buf.size() + (i - runStart) + 1 > kReplyLimit;
        if (!fills && !mayEnd(bytes[i]))
            continue;
        m_buf.append(reinterpret_cast<const char*>(bytes + runStart), i - runStart);
        runStart = i + 1;
        if (feed(bytes[i])) {
            *complete = true;
            return i + 1;
        }
    }
    m_buf.append(reinterpret_cast<const char*>(bytes + runStart), n - runStart);
    return n;
}

QByteArray ReplyAssembler::take()
{
    QByteArray reply;
    reply.swap(m_buf);
    // A long reply then grows in place, byte by byte, without moving.
    m_buf.reserve(kReplyLimit + 1);
    return reply;
}

namespace {
bool isControl(uint8_t b)
{
    return b < 0x20 || b == 0x7F;
}
} // namespace

QByteArray renderReply(const QByteArray& reply)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray line;
    line.reserve(reply.size() * 2);
    bool afterControl = false;
    for (char c : reply) {
        const uint8_t b = uint8_t(c);
        if (isControl(b)) {
            const char spelled[] = {' ', kHex[b >> 4], kHex[b & 0x0F], 'h'};
            line.append(spelled, 4);
            afterControl = true;
        } else {
            if (afterControl)
                line.append(' ');
            line.append(c);
            afterControl = false;
        }
    }
    return line;
}

} // namespace comlink
