// Fuzzes reply assembly and rendering. The first byte picks the receive delimiter mode (byte
// mod 5), the rest is the byte stream from the port. A first byte of 250 or more (mode: byte -
// 250) repeats the rest until the stream holds at least 9000 bytes, so that short inputs also
// reach replies past the length limit. Every completed reply is taken and rendered, and
// what is left at the end is shown as the receive time-out would show it. Checked: no reply
// over 4097 bytes (an unfinished one never over 4096), no empty completed reply, rendering
// grows each byte to at most four, and in the modes that keep their delimiter no byte is
// lost or reordered.

#include "Reply.h"

#include "FuzzCheck.h"

namespace {

void show(const QByteArray& reply)
{
    const QByteArray line = comlink::renderReply(reply);
    CHECK(line.size() >= reply.size());
    CHECK(line.size() <= 4 * reply.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool burst = data[0] >= 250;
    const int mode = (burst ? data[0] - 250 : data[0]) % 5;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QByteArray stream = rest;
    while (burst && !rest.isEmpty() && stream.size() < 9000)
        stream += rest;
    comlink::ReplyAssembler assembler(mode);
    CHECK(assembler.mode() == mode);

    QByteArray joined;
    for (char c : stream) {
        const bool done = assembler.feed(uint8_t(c));
        CHECK(assembler.size() <= comlink::kReplyLimit + 1);
        if (!done)
            continue;
        const QByteArray reply = assembler.take();
        CHECK(assembler.size() == 0);
        CHECK(!reply.isEmpty());
        CHECK(reply.size() <= comlink::kReplyLimit + 1);
        joined += reply;
        show(reply);
    }
    const QByteArray unfinished = assembler.take();
    CHECK(unfinished.size() <= comlink::kReplyLimit);
    joined += unfinished;
    show(unfinished);

    if (mode != 4)
        CHECK(joined == stream);
    return 0;
}
