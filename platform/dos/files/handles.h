// Opening and creating files by DOS path, with the DOS attributes and share modes
// enforced. Used by the _l* handle calls and by the text streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos/core.h"
#include "platform/dos/paths/mounts.h"

namespace ombrel::dos {

// While a file is open for reading, its DOS name and host name are known to the layer,
// so that a create under that DOS name (a copy of the file) can give the new file the
// host name. One registration per open, which keeps its place among the opens (the
// order in which they were made) when it is moved.
class OpenSource {
public:
    OpenSource() = default;
    OpenSource(std::string_view dos_name, std::string_view host_name);
    ~OpenSource();
    OpenSource(OpenSource&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    OpenSource& operator=(OpenSource&& other) noexcept;
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;

private:
    uint64_t id_ = 0;  // 0: registers nothing
};

// The host name of the most recently opened file that is open for reading under the
// DOS name `dos_name` (compared without case), or nullopt.
std::optional<std::string> HostNameOfOpenSource(std::string_view dos_name);

struct OpenedFile {
    UniqueFd fd;
    bool reads = false;
    bool writes = false;
    bool unfinished_creation = false;  // made by _lcreat, not yet closed
    OpenSource source;                 // set for opens that read
};

// `mode` as _lopen takes it: access in bits 0-1, share mode in bits 4-6.
Result<OpenedFile> OpenDosFile(std::string_view dos_path, int16_t mode);
// Creates the file, or empties an existing one; read/write access, compatibility share.
Result<OpenedFile> CreateDosFile(std::string_view dos_path, int16_t attribute);

// The file the last _lcreat made, while it is unfinished: still open, or closed after
// a cancel. A cancelled command may delete it (its failure path leaving no partial file).
bool IsUnfinishedCreation(const FileId& id);
void NoteUnfinishedCreation(const FileId& id);
void ForgetUnfinishedCreation();

// Errors of path resolution as the file calls report them.
int16_t FileErrorOf(int16_t resolve_error);

}  // namespace ombrel::dos
