// Allocation-failure rules for tests: the heap calls ask here before they allocate, so a
// test (or OMBREL_FAIL_ALLOC in an end-to-end run) can make chosen requests fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/api/api.h"

namespace ombrel::kernel {

struct FailureRule {
    uint32_t bytes = 0;  // 0 matches a request of any size
    int count = 0;       // requests still to fail
    uint32_t skip = 0;   // matching requests let through before the first failure
};

// True when a rule matches a request of `bytes`; that rule's count goes down by one.
OMBPLAT_TESTING bool ShouldFailAllocation(uint32_t bytes);

// Parses "BYTES[@SKIP][xCOUNT],..." (SKIP 0 and COUNT 1 when left out); std::nullopt
// when malformed.
OMBPLAT_TESTING std::optional<std::vector<FailureRule>> ParseFailureRules(std::string_view text);

}  // namespace ombrel::kernel
