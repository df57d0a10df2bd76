// Share modes as OFD locks on marker bytes far beyond any data, so that they hold
// between the handles of one process and between processes alike.
#pragma once

#include <cstdint>

#include "platform/dos/core.h"

namespace ombrel::dos {

struct ShareRequest {
    bool reads = false;
    bool writes = false;
    bool denies_read = false;
    bool denies_write = false;
};

// The request for _lopen's share bits (4-6); nullopt for an undefined share code.
std::optional<ShareRequest> ShareRequestOf(int16_t mode, bool reads, bool writes);

// Checks `request` against every other open of the file and records it on `fd` (an
// open file description of its own). DOSERR_SHARING_VIOLATION on a conflict.
Status ClaimShare(int fd, const ShareRequest& request);

// True when another process holds the file of `fd` open (through any name), as far as
// the opens it claimed tell.
bool OpenInAnotherProcess(int fd);

}  // namespace ombrel::dos
