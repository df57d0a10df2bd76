// The current data segment: which module's local heap LocalAlloc and friends work on.
// Per thread, as the DS register is: a scope set around a call belongs to that call.
#include "platform/kernel/segment.h"

namespace ombrel::kernel {
namespace {
thread_local HINSTANCE current_segment = 0;
}

DataSegmentScope::DataSegmentScope(HINSTANCE instance) : previous_(current_segment) {
    current_segment = instance;
}

DataSegmentScope::~DataSegmentScope() {
    current_segment = previous_;
}

HINSTANCE CurrentDataSegment() {
    return current_segment;
}

}  // namespace ombrel::kernel
