#pragma once
// Reply assembly and rendering, free of threads and ports. Bytes are fed one at a time or in
// runs; a reply ends after the receive delimiter, after 06h or 15h, or when it grows past 4096
// bytes, and the caller shows an unfinished one after the receive time-out.

#include <QByteArray>
#include <cstdint>
#include <string>

namespace comlink {

constexpr int kReplyLimit = 4096; // a reply ends when it holds more than this: at most 4097 bytes

// "ETX" 1, "CR" 2, "LF" 3, "CRLF" 4, anything else 0.
int recvDlmtMode(const std::string& recvDlmt);

class ReplyAssembler
{
public:
    explicit ReplyAssembler(int mode) : m_mode(mode) { m_buf.reserve(kReplyLimit + 1); }

    // Adds one byte; true when the reply is now complete and should be shown with take().
    bool feed(uint8_t byte);
    // The same for up to n bytes: adds them until a reply is complete, which sets *complete, or
    // until they run out. Returns how many it took; the caller takes the reply and goes on with
    // the rest.
    int feedSome(const uint8_t* bytes, int n, bool* complete);
    // The reply so far; empties the assembler.
    QByteArray take();
    int size() const { return m_buf.size(); }
    int mode() const { return m_mode; }

private:
    int m_mode;
    QByteArray m_buf;
};

// Control bytes (00h-1Fh, 7Fh) become " XXh"; other bytes are copied, with a space before one
// that follows a control byte. The result is narrow bytes, to be decoded as CP932.
QByteArray renderReply(const QByteArray& reply);

} // namespace comlink
