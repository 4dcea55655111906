// The failure value's one helper: words from a call's errno.

#include "Failure.h"

#include <cstring>

namespace platform {

Failure failureOf(const std::string& what, int error)
{
    return {error, error != 0 ? what + ": " + std::strerror(error) : what};
}

}  // namespace platform
