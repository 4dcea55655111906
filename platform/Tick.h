#pragma once
// GetTickCount: milliseconds from a monotonic clock, wrapping at 2^32.

#include <cstdint>

namespace platform {

uint32_t tickCount();

// Milliseconds from the same clock, whole and without the tests' offset: for pacing repaints.
int64_t steadyMs();

// Tests move the counter to just before a wrap; 0 for the real clock.
void setTickOffsetForTests(uint32_t offset);

}  // namespace platform
