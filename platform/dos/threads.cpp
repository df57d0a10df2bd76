// The switch that forces the layer's helper threads on small inputs, for the tests.
#include "platform/dos/threads.h"

#include <atomic>

namespace ombrel::dos {
namespace {

std::atomic<bool> g_forced = false;

}  // namespace

void ForceReadAhead(bool force) {
    g_forced = force;
}

bool ReadAheadForced() {
    return ReadAheadAlways() || g_forced;
}

}  // namespace ombrel::dos
