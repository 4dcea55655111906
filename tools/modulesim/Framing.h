#pragma once
// The simulated module's view of the wire, without a port: cutting the bytes the program sends
// into command frames (by the same header and delimiter names the program's settings use),
// building the module's own reply frames, and checking commands the way the module's firmware
// would. Plain bytes in, plain values out, so tests and the fuzzer can drive it directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modulesim {

using Bytes = std::vector<uint8_t>;

// Frame end markers, named as in the link settings ("ETX", "CR", "LF", "CRLF", "BCC"); any other
// name (such as "無し", or "crlf" in lower case) means no delimiter.
enum class Delimiter { None, Etx, Cr, Lf, CrLf, Bcc };

Delimiter delimiterFromName(const std::string& name);
const char* delimiterName(Delimiter d);

// How frames look in one direction: an optional 02h header and a delimiter. The check-byte
// layout ("BCC") never carries a header.
struct FrameFormat
{
    bool stxHeader = false;
    Delimiter delimiter = Delimiter::CrLf;

    static FrameFormat fromNames(const std::string& head, const std::string& dlmt)
    {
        return FrameFormat{head == "STX", delimiterFromName(dlmt)};
    }
};

// payload framed by format: [02h] payload [delimiter], or payload, 8-bit sum, 0Dh.
Bytes buildFrame(const FrameFormat& format, const std::string& payload);

struct Frame
{
    Bytes raw;                  // the whole frame as it came off the wire
    std::string payload;        // header and delimiter (or check byte and 0Dh) taken off
    bool headerMissing = false; // an STX header was expected but the frame did not start with 02h
};

// Cuts a byte stream into frames. With no delimiter a frame cannot be found in the bytes: the
// owner ends one with endBurst() when the line has been quiet for a while.
class FrameSplitter
{
public:
    // A frame that grows past this without an end is cut, so noise cannot use up memory.
    static constexpr size_t kMaxFrame = 65536;

    explicit FrameSplitter(FrameFormat format = {}) : m_format(format) {}

    // Appends bytes; returns the frames they complete, in order.
    std::vector<Frame> feed(const uint8_t* data, size_t size);
    std::vector<Frame> feed(const Bytes& bytes) { return feed(bytes.data(), bytes.size()); }
    // Ends the pending bytes as one frame (the no-delimiter case); nothing when none are pending.
    std::optional<Frame> endBurst();

    size_t pending() const { return m_buf.size(); }
    const FrameFormat& format() const { return m_format; }

private:
    Frame take(size_t payloadEnd);

    FrameFormat m_format;
    Bytes m_buf;
    uint8_t m_sum = 0; // 8-bit sum of m_buf, for the check-byte layout
};

// The command set as the module accepts it: MK:, ID: and CUSTOM: with four hex digits, KC:nn,code
// with nn from 01 to 70 in order (01 after any header, or 01 again to start over) and a non-empty
// code, Quit and Q. check() returns an empty string for an accepted command, otherwise why not.
class CommandCheck
{
public:
    std::string check(const std::string& payload);
    void reset() { m_nextKey = 1; }
    int nextKey() const { return m_nextKey; }

private:
    int m_nextKey = 1;
};

// Bytes for logging: control bytes (00h-1Fh, 7Fh) as " 0Dh", a space before a printable byte
// that follows one; other bytes unchanged.
std::string renderBytes(const std::string& bytes);

} // namespace modulesim
