// The listing read-ahead of a tree walk: the subdirectories of the directory a walk's
// search lists, opened and listed by a helper thread in the order the search gives them,
// a few ahead of the walk, so that entering one finds its descriptor open and its
// entries read.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/core.h"

namespace ombrel::dos {

// The held directory whose subdirectories are listed ahead: its mount's serial and its
// identity (Location::AheadKey gives it).
struct AheadParent {
    uint64_t serial = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const AheadParent&) const = default;
};

// A subdirectory as the helper found it. `fd` was opened by its name from the held
// directory (O_RDONLY | O_DIRECTORY | O_NOFOLLOW): it is the directory the name reached
// then, and whoever takes it checks that the name still reaches that very directory.
struct ListedAhead {
    UniqueFd fd;
    struct statx status {};  // of `fd`, read before the listing
    timespec started{};      // the wall clock before `status` was read
    std::vector<char> records;  // every getdents64 record of the listing, in its order
};

// Asks for the subdirectories `names` of the held directory `parent` (its descriptor
// `parent_fd`) to be listed ahead, in this order. A walk asks for the directory it is
// in: asking for another one lets the listings of the one before go; asking again for
// the same one changes nothing.
void ListAhead(int parent_fd, const AheadParent& parent, std::vector<std::string> names);

// The listing of subdirectory `name` of `parent`, when the helper has made it; the
// names asked for before it are let go, listed or not. Under ReadAheadForced it waits
// for the helper to come to `name`.
std::optional<ListedAhead> TakeListedAhead(const AheadParent& parent, std::string_view name);

// Lets every listing go and joins the helper's thread: when a command returns.
void EndListingAhead();

// A taken listing kept for the scan of the directory that `fd` (the held descriptor
// it was opened as) holds, and given to that scan alone.
void KeepListingFor(const UniqueFd* fd, ListedAhead listed);
std::optional<ListedAhead> TakeListingFor(const UniqueFd* fd);

}  // namespace ombrel::dos
