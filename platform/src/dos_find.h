// The directory search behind FindFirst / FindNext: a fixed table of search slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/src/dos_dirview.h"

namespace ombrel::dos {
// Ends every search (the drives are going away); pending FindNext calls return 18.
void ForgetAllSearches();

// What a lookup that found `found` for `upper_name` in `current` may answer, given the
// searches still running over that directory from older views of it. A name one of them
// hands out (or will: its snapshot holds it and its pattern matches it) is keyed by the
// file it stands for there (inode and host name): for another file it reaches nothing;
// when today's view no longer shows it, it still reaches that same file.
std::optional<uint32_t> ReconcileWithSearches(const DirView& current, const std::string& upper_name,
                                              std::optional<uint32_t> found);
}  // namespace ombrel::dos
