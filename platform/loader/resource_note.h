// The resources a command module carries (its dialog templates and their name table) in
// a second ELF note, in place of the resource table of a Windows module. The build
// compiles them from the module's resource script (tools/rcgen); USER's DialogBox reads
// them through the loader. Every number is little-endian; nothing is padded.
//
// Note owner "Ombrel", type 2. Descriptor:
//   +0  uint16 version (1)
//   +2  uint16 number of resources N
//   +4  N times: uint16 type, uint16 id, uint16 size S, then S bytes of the resource
//
// Name table (type 15): entries one after another, each
//   uint16 entry length in bytes (the whole entry, this word included)
//   uint16 type of the named resource (5, dialog)
//   uint16 id of the named resource with the high bit set (0x8001 names dialog 1)
//   type name, NUL-terminated (empty: the type is the number above)
//   resource name, NUL-terminated
// and a length of 0 ends the table.
//
// Dialog template (type 5):
//   uint32 style, uint8 number of controls C, int16 x, y, cx, cy (dialog units)
//   menu name, NUL-terminated (empty: no menu)
//   window class name, NUL-terminated (empty: the system's dialog class)
//   caption, NUL-terminated
//   C times: int16 x, y, cx, cy, int16 id, uint32 style, uint8 control class
//            (0x80 button, 0x82 static), text NUL-terminated
// Texts are in the Windows character set. The system font is always used.
#pragma once

#include <cstdint>

namespace ombrel {
inline constexpr uint32_t kResourceNoteType = 2;  // owner kModuleNoteOwner
inline constexpr uint16_t kResourceNoteVersion = 1;

inline constexpr uint16_t kResourceTypeDialog = 5;
inline constexpr uint16_t kResourceTypeNameTable = 15;
inline constexpr uint16_t kNameTableId = 1;         // the one name table of a module
inline constexpr uint16_t kIntegerIdFlag = 0x8000;  // in a name table: an id, not a name

inline constexpr uint8_t kControlClassButton = 0x80;
inline constexpr uint8_t kControlClassStatic = 0x82;
}  // namespace ombrel
