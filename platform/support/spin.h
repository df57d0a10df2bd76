// The processor's hint for a thread that spins on a value another thread is about to
// store: it lets the other hardware thread of the core run meanwhile.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrel::support {

inline void SpinPause() {
#if defined(__SSE2__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace ombrel::support
