// The module header a command module carries in an ELF note, in place of the
// resident and non-resident name tables of a Windows module. The build writes it from
// the module-definition file (tools/defgen); the loader and `ombrel --list-modules` read it.
//
// Note owner "Ombrel", type 1. Descriptor, packed, little-endian:
//   +0  uint16 version (1)
//   +2  uint16 heap size (HEAPSIZE)
//   +4  uint16 number of exports N
//   +6  module name, NUL-terminated (LIBRARY)
//       module description, NUL-terminated (DESCRIPTION)
//       N times: uint16 ordinal, export name NUL-terminated
// The library's ELF entry point is its start-up routine LibEntry.
#pragma once

#include <cstdint>

namespace ombrel {
inline constexpr char kModuleNoteOwner[] = "Ombrel";
inline constexpr uint32_t kModuleNoteType = 1;
inline constexpr uint16_t kModuleNoteVersion = 1;
}  // namespace ombrel

// LibEntry, as the loader calls it: instance, data segment, heap size, command line.
using LIBENTRYPROC = int16_t (*)(uint16_t instance, uint16_t data_segment, uint16_t heap_size,
                                 char* command_line);
