// The switch that forces the layer's helper threads on small inputs, for the tests, and the
// count of the process's forks that tells a helper it runs in a child.
#include "platform/dos/threads.h"

#include <atomic>
#include <cstdint>

namespace ombrel::dos {
namespace {

std::atomic<bool> g_forced = false;
std::atomic<uint32_t> g_forks = 0;
[[maybe_unused]] const int g_counting_forks =
    ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });

}  // namespace

void ForceReadAhead(bool force) {
    g_forced = force;
}

uint32_t ForksSoFar() {
    return g_forks.load(std::memory_order_relaxed);
}

bool ReadAheadForced() {
    return ReadAheadAlways() || g_forced;
}

}  // namespace ombrel::dos
