// Allocation-failure rules: GlobalAlloc, LocalAlloc, LocalReAlloc and LocalInit consult
// them so tests can reach the out-of-memory paths of the modules.
#include "platform/kernel/alloc_failure.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/support/faults.h"
#include "platform/support/rule_list.h"

namespace ombrel::kernel {
namespace {

// Keeps one process-wide, ordered list of rules that make chosen allocation requests fail. Rules
// arrive through direct calls or as text from the environment, and both ways append to the same
// list. Each request is held against the list in order, and the first rule that fits its size
// either lets it through, using up a skip, or fails it, using up a count. The atomic flag mirrors
// whether the list has entries and changes only with the mutex held.
struct FailureRules {
    std::mutex mutex;
    std::vector<FailureRule> rules;
    // Lets the heap calls skip the lock when no test armed anything (the usual case).
    std::atomic<bool> armed{false};
};

FailureRules& Rules() {
    static FailureRules rules;
    return rules;
}

void AddRules(const std::vector<FailureRule>& added) {
    FailureRules& state = Rules();
    std::lock_guard lock(state.mutex);
    // A count of zero or less is dropped: ShouldFailAllocation decrements before it compares with
    // zero, so such a rule would go past zero and keep failing requests.
    for (const FailureRule& rule : added)
        if (rule.count > 0) state.rules.push_back(rule);
    state.armed.store(!state.rules.empty(), std::memory_order_release);
}

// The count is cut off at the first x before @ is looked for, so the skip stands before the count:
// 64@2x3 lets two 64-byte requests through, then fails three. A bare 64 fails the next one.
std::optional<FailureRule> ParseRule(std::string_view entry) {
    std::string_view count_text = "1";
    if (auto x = entry.find('x'); x != std::string_view::npos) {
        count_text = entry.substr(x + 1);
        entry = entry.substr(0, x);
    }
    std::string_view skip_text = "0";
    if (auto at = entry.find('@'); at != std::string_view::npos) {
        skip_text = entry.substr(at + 1);
        entry = entry.substr(0, at);
    }
    const auto bytes = ParseWholeNumber<uint64_t>(entry);
    const auto count = ParseWholeNumber<uint64_t>(count_text);
    const auto skip = ParseWholeNumber<uint64_t>(skip_text);
    // The count is held to INT32_MAX because the rule stores it as an int.
    if (!bytes || !count || !skip || *bytes > UINT32_MAX || *count == 0 || *count > INT32_MAX ||
        *skip > UINT32_MAX)
        return std::nullopt;
    return FailureRule{static_cast<uint32_t>(*bytes), static_cast<int>(*count),
                       static_cast<uint32_t>(*skip)};
}

}  // namespace

bool ShouldFailAllocation(uint32_t bytes) {
    FailureRules& state = Rules();
    if (!state.armed.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(state.mutex);
    for (auto rule = state.rules.begin(); rule != state.rules.end(); ++rule) {
        // A rule for 0 bytes fits requests of every size.
        if (rule->bytes != 0 && rule->bytes != bytes) continue;
        if (rule->skip > 0) {
            // The first matching rule decides: a request it lets through succeeds.
            --rule->skip;
            return false;
        }
        // Erasing invalidates the iterator, so the loop must not go on after this.
        if (--rule->count == 0) state.rules.erase(rule);
        state.armed.store(!state.rules.empty(), std::memory_order_release);
        return true;
    }
    return false;
}

std::optional<std::vector<FailureRule>> ParseFailureRules(std::string_view text) {
    return ParseRuleList<FailureRule>(text, ParseRule);
}

void FailAllocations(uint32_t bytes, int count, uint32_t skip) {
    AddRules({FailureRule{bytes, count, skip}});
}

void ClearAllocationFailures() {
    FailureRules& state = Rules();
    std::lock_guard lock(state.mutex);
    state.rules.clear();
    state.armed.store(false, std::memory_order_release);
}

void FailAllocationsFromEnvironment() {
    const char* text = std::getenv("OMBREL_FAIL_ALLOC");
    if (text == nullptr || *text == '\0') return;
    const auto rules = ParseFailureRules(text);
    if (!rules) {
        // A typo here would otherwise let a failure test pass without failing anything.
        std::fprintf(
            stderr, "ombrel: OMBREL_FAIL_ALLOC=\"%s\" ignored: expected BYTES[@SKIP][xCOUNT],...\n",
            text);
        return;
    }
    // These join rules already armed; nothing is replaced.
    AddRules(*rules);
}

}  // namespace ombrel::kernel
