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

int64_t steadyMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + int64_t(ts.tv_nsec) / 1000000;
}

uint32_t tickCount()
{
    return uint32_t(steadyMs()) + g_offset.load(std::memory_order_relaxed);
}

void setTickOffsetForTests(uint32_t offset)
{
    g_offset.store(offset, std::memory_order_relaxed);
}

}  // namespace platform
