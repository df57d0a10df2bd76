// File read and write failures armed by tests. The layer runs on one thread, as the
// modules do, so the rules are plain state; an empty list costs one test per call.
#include "platform/dos/files/io_faults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/support/rule_list.h"

namespace ombrel::dos {
namespace {

std::vector<IoFailureRule> g_rules;
IoObserver g_observer;

// Cuts `text` at the first `mark` and returns what followed it (nullopt when absent).
std::optional<std::string_view> SplitOff(std::string_view& text, char mark) {
    const size_t at = text.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view tail = text.substr(at + 1);
    text = text.substr(0, at);
    return tail;
}

std::optional<IoFailureRule> ParseRule(std::string_view entry) {
    IoFailureRule rule;
    rule.error = EIO;
    if (const auto error = SplitOff(entry, '=')) {
        if (*error == "EIO") {
            rule.error = EIO;
        } else if (*error == "ENOSPC") {
            rule.error = ENOSPC;
        } else {
            return std::nullopt;
        }
    }
    if (const auto count = SplitOff(entry, 'x')) {
        const auto value = ParseWholeNumber<uint32_t>(*count);
        if (!value || *value == 0) return std::nullopt;
        rule.count = *value;
    }
    if (const auto skip = SplitOff(entry, '@')) {
        const auto value = ParseWholeNumber<uint32_t>(*skip);
        if (!value) return std::nullopt;
        rule.skip = *value;
    }
    if (entry == "read") {
        rule.operation = IoOperation::kRead;
    } else if (entry == "write") {
        rule.operation = IoOperation::kWrite;
    } else {
        return std::nullopt;
    }
    // A read cannot be half done the way a write to a full disk is.
    if (rule.operation == IoOperation::kRead && rule.error == ENOSPC) return std::nullopt;
    return rule;
}

}  // namespace

void FailFileIo(const IoFailureRule& rule) {
    if (rule.count > 0) g_rules.push_back(rule);
}

void ClearFileIoFailures() {
    g_rules.clear();
}

std::optional<int> TakeIoFault(IoOperation operation) {
    if (g_rules.empty()) return std::nullopt;
    // Every armed rule of this operation sees the call, so two rules count the same calls.
    std::optional<int> fault;
    for (auto rule = g_rules.begin(); rule != g_rules.end();) {
        if (rule->operation != operation) {
            ++rule;
            continue;
        }
        if (rule->skip > 0) {
            --rule->skip;
            ++rule;
            continue;
        }
        if (!fault) fault = rule->error;
        rule = --rule->count == 0 ? g_rules.erase(rule) : rule + 1;
    }
    return fault;
}

void ObserveFileIo(IoObserver observer) {
    g_observer = std::move(observer);
}

void NoteFileIo(IoOperation operation, uint32_t requested, uint32_t returned) {
    if (g_observer) g_observer(operation, requested, returned);
}

std::optional<std::vector<IoFailureRule>> ParseIoFailureRules(std::string_view text) {
    return ParseRuleList<IoFailureRule>(text, ParseRule);
}

void FailFileIoFromEnvironment() {
    const char* text = std::getenv("OMBREL_FAIL_IO");
    if (text == nullptr || *text == '\0') return;
    const auto rules = ParseIoFailureRules(text);
    if (!rules) {
        // A typo here would otherwise let a failure test pass without failing anything.
        std::fprintf(stderr,
                     "ombrel: OMBREL_FAIL_IO=\"%s\" ignored: expected "
                     "read|write[@SKIP][xCOUNT][=EIO|ENOSPC],...\n",
                     text);
        return;
    }
    for (const IoFailureRule& rule : *rules) FailFileIo(rule);
}

}  // namespace ombrel::dos
