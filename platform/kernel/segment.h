// KERNEL's current data segment: which module's local heap LocalAlloc and friends work
// on. C++ API for the loader, the host (around every call into a module) and the tests.
#pragma once

#include "platform/api/api.h"
#include "platform/api/windef.h"

OMBPLAT_API_BEGIN

namespace ombrel::kernel {

// While alive, code runs with `instance`'s data segment: LocalAlloc and friends use
// that module's local heap. Nests; the host wraps every call into a module in one.
class DataSegmentScope {
public:
    explicit DataSegmentScope(HINSTANCE instance);
    ~DataSegmentScope();
    DataSegmentScope(const DataSegmentScope&) = delete;
    DataSegmentScope& operator=(const DataSegmentScope&) = delete;

private:
    HINSTANCE previous_;
};

HINSTANCE CurrentDataSegment();

}  // namespace ombrel::kernel

OMBPLAT_API_END
