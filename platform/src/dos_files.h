// Opening and creating files by DOS path, with the DOS attributes and share modes
// enforced. Used by the _l* handle calls and by the text streams.
#pragma once

#include <string_view>

#include "platform/src/dos_core.h"
#include "platform/src/dos_mounts.h"

namespace ombrel::dos {

struct OpenedFile {
    UniqueFd fd;
    bool reads = false;
    bool writes = false;
    bool unfinished_creation = false;  // made by _lcreat, not yet closed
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
