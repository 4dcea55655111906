// Fuzzes reply assembly and rendering. The first byte picks the receive delimiter mode, the
// rest is the byte stream from the port. Every completed reply is taken and rendered, and
// what is left at the end is shown as the receive time-out would show it. Checked: no reply
// over 4097 bytes (an unfinished one never over 4096), no empty completed reply, rendering
// grows each byte to at most four, and in the modes that keep their delimiter no byte is
// lost or reordered.

#include "Reply.h"

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                           \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace {

void show(const QByteArray& reply)
{
    const QByteArray line = comlink::renderReply(reply);
    CHECK(line.size() >= reply.size());
    CHECK(line.size() <= 4 * reply.size() + 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int mode = data[0] % 5;
    comlink::ReplyAssembler assembler(mode);
    CHECK(assembler.mode() == mode);

    QByteArray joined;
    for (size_t i = 1; i < size; ++i) {
        const bool done = assembler.feed(data[i]);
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
    const QByteArray rest = assembler.take();
    CHECK(rest.size() <= comlink::kReplyLimit);
    joined += rest;
    show(rest);

    if (mode != 4) {
        const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
        CHECK(joined == input);
    }
    return 0;
}
