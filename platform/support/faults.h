// Test hooks that make chosen file reads and writes of the DOS layer and chosen KERNEL
// heap requests fail, so that the commands' failure paths can be reached on real files:
// a failing disk, a full disk, memory that runs out. C++ API for the tests and the host
// (OMBREL_FAIL_IO and OMBREL_FAIL_ALLOC in an end-to-end run).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/api/api.h"

OMBPLAT_API_BEGIN

namespace ombrel::dos {

enum class IoOperation : uint8_t { kRead, kWrite };

// `skip` calls of the operation succeed, then `count` fail with `error`, an errno value:
// EIO fails the call outright; ENOSPC (writes only) writes half the bytes and reports the
// shorter count, as a disk that fills up during the write does. Each _lread, each _lwrite
// of at least one byte and each buffer fill of a text stream is one call. A write's
// failure meets its bytes where the write-behind of _lwrite takes them to the disk: in
// the call itself when it writes past a 64 KiB boundary, else in the later call that
// writes them out, which reports it as it reports any byte the disk refuses
// (platform/dos/files/entry_point.h).
struct IoFailureRule {
    IoOperation operation = IoOperation::kRead;
    uint32_t skip = 0;
    uint32_t count = 1;
    int error = 0;
};

void FailFileIo(const IoFailureRule& rule);
void ClearFileIoFailures();

// Parses "OP[@SKIP][xCOUNT][=ERROR],..." with OP "read" or "write" and ERROR "EIO"
// (the default) or "ENOSPC": "write@2=ENOSPC", "read x3". nullopt when malformed.
std::optional<std::vector<IoFailureRule>> ParseIoFailureRules(std::string_view text);
// Reads OMBREL_FAIL_IO, for end-to-end tests; a malformed value is reported and ignored.
void FailFileIoFromEnvironment();

// Test hook: called after every _lread and _lwrite with the bytes asked for and the count
// returned, so that a test sees how a command moves a file's data (with the yield hook,
// in what order). An empty function ends the observing.
using IoObserver =
    std::function<void(IoOperation operation, uint32_t requested, uint32_t returned)>;
void ObserveFileIo(IoObserver observer);

}  // namespace ombrel::dos

namespace ombrel::kernel {

// Test hook: after `skip` of them succeed, the next `count` heap requests (GlobalAlloc,
// LocalAlloc, LocalReAlloc, LocalInit) of exactly `bytes` fail; bytes 0 matches any size.
void FailAllocations(uint32_t bytes, int count, uint32_t skip = 0);
void ClearAllocationFailures();
// Reads OMBREL_FAIL_ALLOC ("BYTES[@SKIP][xCOUNT],..."), for end-to-end tests.
void FailAllocationsFromEnvironment();

}  // namespace ombrel::kernel

OMBPLAT_API_END
