// What the host tells the DOS layer of the command it runs. C++ API for the host and
// the tests.
#pragma once

#include "platform/api/api.h"

OMBPLAT_API_BEGIN

namespace ombrel::dos {

// MODULEPROC has returned: every search the command began ends (FindNext on its record
// returns 18). A command's searches live as long as the command, however deep it nests
// them, and none outlives it.
void CommandReturned();

}  // namespace ombrel::dos

OMBPLAT_API_END
