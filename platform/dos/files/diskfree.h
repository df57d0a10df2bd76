// Disk free figures in the DOS form: 16-bit cluster counts whose byte product stays
// within a signed 32-bit number, as old programs multiply them.
#pragma once

#include <cstdint>

#include "platform/api/api.h"
#include "platform/api/dos.h"

namespace ombrel::dos {
OMBPLAT_TESTING diskfree_t ScaleDiskFree(uint64_t total_bytes, uint64_t free_bytes);
}
