// The last DOS error is sticky: a call that fails without setting it leaves the error of
// an earlier call in place, and a check made after it would pass. Tests set a sentinel
// that no DOS error has before every call that must fail, so that the check reads what
// that very call set.
#pragma once

#include <cstdint>

#include "platform/api/dos.h"
#include "platform/dos/core.h"

namespace ombrel::test {

// No DOS call ever reports this number.
inline constexpr int16_t kDosErrorSentinel = 0x7BAD;

inline void ArmDosError() {
    dos::SetLastDosError(kDosErrorSentinel);
}

}  // namespace ombrel::test
