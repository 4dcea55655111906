// The millisecond tick counter: CLOCK_MONOTONIC cut to 32 bits, so it wraps at 2^32 like the
// counter the programs' timing arithmetic was written for. Tests add an offset to reach the
// wrap without waiting 49 days.

#include "Tick.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {
std::atomic<uint32_t> g_offset{0};
}

uint32_t tickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms) + g_offset.load(std::memory_order_relaxed);
}

void setTickOffsetForTests(uint32_t offset)
{
    g_offset.store(offset, std::memory_order_relaxed);
}

}  // namespace platform
