// Fresh facts about an entry for the DOS view: its DOS attributes (from the mode, the
// user.DOSATTRIB extended attribute and a leading dot), size and modification time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/api.h"
#include "platform/dos/names/dirview.h"
#include "platform/dos/paths/paths.h"

namespace ombrel::dos {

struct EntryInfo {
    uint8_t attributes = 0;
    uint64_t size = 0;
    int64_t modified_seconds = 0;
    bool is_directory = false;
};

// nullopt when the entry is gone or is no longer a regular file or a directory.
std::optional<EntryInfo> InspectEntry(const DirView& view, const Entry& entry);
// The same, read afresh (nothing kept in the view), for an entry that is no symlink,
// `name` in directory `dir`; `st` gets its status. Safe from several threads at once.
std::optional<EntryInfo> InspectRealEntry(int dir, const std::string& name, struct statx* st);
// The same for an entry that is no symlink, read through `fd`, a descriptor of it opened
// a moment ago: the facts of the very file it holds. `st` gets its status.
std::optional<EntryInfo> InspectOpenedEntry(const Entry& entry, int fd, struct statx* st);
std::optional<EntryInfo> InspectNode(const Node& node);
std::optional<EntryInfo> InspectDirectory(const Location& location);

// The DOS bits of a user.DOSATTRIB value: "0x" and hex digits; 0 when malformed.
OMBPLAT_TESTING uint8_t ParseDosAttrib(std::string_view value);

// Local time, packed the DOS way, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
OMBPLAT_TESTING void PackDosDateTime(int64_t seconds, uint16_t* date, uint16_t* time);
// The same, converted afresh (PackDosDateTime keeps its last result).
OMBPLAT_TESTING void PackDosDateTimeAnew(int64_t seconds, uint16_t* date, uint16_t* time);

}  // namespace ombrel::dos
