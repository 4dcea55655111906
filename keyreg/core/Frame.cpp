// The frame on the wire for one payload. Names of the header and delimiter compare byte for
// byte with case; any other name means no header or no delimiter.

#include "Frame.h"

namespace comlink {

QByteArray buildFrame(const QByteArray& payload, const std::string& sendHead, const std::string& sendDlmt)
{
    QByteArray frame;
    if (sendDlmt == "BCC") {
        uint8_t sum = 0;
        for (char c : payload)
            sum = uint8_t(sum + uint8_t(c));
        frame.reserve(payload.size() + 2);
        frame.append(payload);
        frame.append(char(sum));
        frame.append('\x0D');
        return frame;
    }
    frame.reserve(payload.size() + 3);
    if (sendHead == "STX")
        frame.append('\x02');
    frame.append(payload);
    if (sendDlmt == "ETX")
        frame.append('\x03');
    else if (sendDlmt == "CR")
        frame.append('\x0D');
    else if (sendDlmt == "LF")
        frame.append('\x0A');
    else if (sendDlmt == "CRLF")
        frame.append("\x0D\x0A", 2);
    return frame;
}

} // namespace comlink
