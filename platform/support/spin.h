// Spinning on a value another thread is about to store: the processor's hint for it,
// which lets the other hardware thread of the core run meanwhile, and a spin bounded in
// time.
#pragma once

#include <chrono>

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

// Spins until `done` holds or `budget` has passed; whether it holds. Bounded in time,
// not in pauses, since one pause takes from a few to some 50 ns depending on the
// processor.
template <class Done>
bool SpinFor(std::chrono::microseconds budget, Done done) {
    const auto until = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (done()) return true;
            SpinPause();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}

}  // namespace ombrel::support
