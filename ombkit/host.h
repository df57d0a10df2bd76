// What the host registers with the support library: the hook YIELDTOOTHERS calls.
#pragma once

#include <functional>

namespace ombrel::ombkit {
void SetYieldHook(std::function<void()> hook);
}
