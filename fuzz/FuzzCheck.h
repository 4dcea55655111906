/*
 * Gives the fuzz targets an assertion that, unlike assert, stays active under NDEBUG and names the
 * failed condition on stderr.
 */
#pragma once
// CHECK for the fuzz targets: a failed property aborts, so libFuzzer saves the input.

#include <cstdio>
#include <cstdlib>

// The do/while (0) makes it one statement, so it can follow an unbraced if. cond is evaluated
// once, so a call with effects may stand in it.
#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                           \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
