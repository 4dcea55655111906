#pragma once
// Builds the frame that goes on the wire for one payload: the check-byte layout when SendDlmt
// is "BCC" (payload, 8-bit sum, 0Dh; no header), else optional 02h header, payload, delimiter.

#include <QByteArray>
#include <string>

namespace comlink {

QByteArray buildFrame(const QByteArray& payload, const std::string& sendHead, const std::string& sendDlmt);

} // namespace comlink
