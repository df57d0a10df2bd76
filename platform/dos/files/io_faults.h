// The check the file calls make before each read or write: whether a test armed a
// failure for it (platform/support/faults.h).
#pragma once

#include <optional>

#include "platform/api/api.h"
#include "platform/support/faults.h"

namespace ombrel::dos {

// The errno the next call of `operation` is to fail with, when a rule says so; the rule
// is used up by the call. Nothing to check, and no lock taken, when no rule is armed.
OMBPLAT_TESTING std::optional<int> TakeIoFault(IoOperation operation);

// Tells the observer of ObserveFileIo, if there is one, about a finished call.
void NoteFileIo(IoOperation operation, uint32_t requested, uint32_t returned);

}  // namespace ombrel::dos
