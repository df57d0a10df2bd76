// Drives over host directories: the mount table, labels, the current drive and the
// current directory of each drive. C++ API for the host and the tests; the modules
// reach the same state through the DOS calls of platform/api/dos.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/api/api.h"
#include "platform/support/expected.h"

OMBPLAT_API_BEGIN

namespace ombrel::dos {

// Mounts host directory `host_dir` as drive `letter` (A-Z, either case), with an
// optional volume label of up to 11 characters. Fails saying why not.
Expected<void> Mount(char letter, const std::string& host_dir, std::string_view label = {});
Expected<void> SetLabel(char letter, std::string_view label);
void UnmountAll();
bool IsMounted(char letter);

char CurrentDrive();                        // 'A'..'Z', 0 when nothing is mounted
bool SelectDrive(char letter);              // false when the drive is not mounted
std::string CurrentDirectory(char letter);  // "C:\SRC", "C:\"

// Changes the current directory of the drive `dos_path` names. Fails with a one-line
// reason ("Invalid drive", "Invalid directory").
Expected<void> ChangeDirectory(std::string_view dos_path);

// True when `dos_path` (no wildcards) names a directory of a mounted drive, its root
// included; for the shell's support library (ISDIRECTORY) and the host.
bool IsDirectoryPath(std::string_view dos_path);

// Host path of a DOS path's entry, for tests and diagnostics; empty when unresolved.
std::string HostPath(std::string_view dos_path);

// The host name of the entry a DOS path names, in the Windows character set, as a user
// may type it; empty when the path names nothing or the name has a character that set
// lacks.
std::string HostNameOf(std::string_view dos_path);

}  // namespace ombrel::dos

OMBPLAT_API_END
