// The DOS services the command modules reach through the run-time library:
// the directory search, drives, directories, deleting and renaming, text streams.
// All paths are DOS paths (drive letter and colon, "\" separators) over mounted drives.
#pragma once

#include "platform/api/api.h"
#include "platform/api/windef.h"

OMBPLAT_API_BEGIN

extern "C" {

// One directory search, in the DOS find-data layout.
struct __attribute__((packed)) FindRecord {
    uint8_t reserved[21];  // +0   search state; only FindNext reads it
    uint8_t attributes;    // +21  _A_* bits of the entry
    uint16_t time;         // +22  packed DOS time of the last write
    uint16_t date;         // +24  packed DOS date of the last write
    uint32_t size;         // +26  bytes; 0xFFFFFFFF for 4 GiB and more (see FindRecordSize)
    char name[13];         // +30  8.3 name, upper case, NUL-terminated
};
static_assert(sizeof(FindRecord) == 43, "FindRecord is the 43-byte DOS find data");

constexpr uint16_t _A_NORMAL = 0x00;
constexpr uint16_t _A_RDONLY = 0x01;
constexpr uint16_t _A_HIDDEN = 0x02;
constexpr uint16_t _A_SYSTEM = 0x04;
constexpr uint16_t _A_VOLID = 0x08;
constexpr uint16_t _A_SUBDIR = 0x10;
constexpr uint16_t _A_ARCH = 0x20;

// DOS error numbers the layer reports.
constexpr int16_t DOSERR_FILE_NOT_FOUND = 2;
constexpr int16_t DOSERR_PATH_NOT_FOUND = 3;
constexpr int16_t DOSERR_TOO_MANY_OPEN = 4;
constexpr int16_t DOSERR_ACCESS_DENIED = 5;
constexpr int16_t DOSERR_INVALID_HANDLE = 6;
constexpr int16_t DOSERR_INVALID_DRIVE = 15;
constexpr int16_t DOSERR_CURRENT_DIRECTORY = 16;
constexpr int16_t DOSERR_NOT_SAME_DEVICE = 17;
constexpr int16_t DOSERR_NO_MORE_FILES = 18;
constexpr int16_t DOSERR_WRITE_FAULT = 29;
constexpr int16_t DOSERR_READ_FAULT = 30;
constexpr int16_t DOSERR_SHARING_VIOLATION = 32;
constexpr int16_t DOSERR_FILE_EXISTS = 80;

// 0 when an entry matched and the record is filled, else a DOS error (2, 3 or 18).
int16_t FindFirst(LPCSTR pattern, uint16_t attributes, FindRecord* record);
int16_t FindNext(FindRecord* record);
// The true size of the entry the record holds, also for 4 GiB and more.
uint64_t FindRecordSize(const FindRecord* record);

// ---- Our extensions for tree walks.
// A search attribute bit: FindFirst and FindNext give each entry's name and only the
// directory bit of `attributes` (time, date and size 0), without reading the entry's
// attributes, so a walk that tests most names by name alone reads nothing more.
// Hidden and system entries may come; FindRecordAttributes settles one when wanted.
constexpr uint16_t FIND_ATTRIBUTES_ON_DEMAND = 0x8000;
// Fills attributes, time, date and size of the entry the record holds. 0 when the
// search's attributes admit the entry; DOSERR_FILE_NOT_FOUND when they keep it out (it
// is hidden or system) or it is gone. A record filled in full is left as it is: 0.
int16_t FindRecordAttributes(FindRecord* record);
// 1 when the entry the record holds is a symbolic link the drive shows as its target.
BOOL FindRecordViaLink(const FindRecord* record);

// A directory's identity on the host: the same directory however it is reached.
struct DirIdentity {
    uint64_t device;
    uint64_t inode;
};
// 0 and the identity of the directory `path` names (through links), else a DOS error.
int16_t DirectoryIdentity(LPCSTR path, DirIdentity* identity);
// 1 when the directory `path` names, or any real directory above it up to its drive's
// root, is one of the `count` directories of `within`; 0 otherwise or when `path`
// names no directory.
BOOL DirectoryWithin(LPCSTR path, const DirIdentity* within, int32_t count);

// Drives: 1 = A. Selecting a drive that is not mounted leaves the current one.
uint16_t _getdrive(void);
void _dos_setdrive(uint16_t drive, uint16_t* number_of_drives);

struct diskfree_t {
    uint16_t total_clusters;
    uint16_t avail_clusters;
    uint16_t sectors_per_cluster;
    uint16_t bytes_per_sector;
};
// 0 on success. drive 0 is the current drive. The figures are scaled so that
// avail * sectors * bytes never exceeds 0x7FFFFFFF and avail / total stays true.
uint16_t _dos_getdiskfree(uint16_t drive, diskfree_t* free_space);
// Our extension: the true byte counts. 0 on success.
uint16_t DiskFreeBytes(uint16_t drive, uint64_t* total_bytes, uint64_t* free_bytes);

// 0 on success, -1 on failure with the DOS error in _doserrno().
int16_t _chdir(LPCSTR path);  // sets the current directory of the drive the path names
int16_t _rmdir(LPCSTR path);
// Deletes a file; a symlink, also one that shows as a directory, is removed itself and
// what it points to is never touched.
int16_t _unlink(LPCSTR path);
int16_t _rename(LPCSTR old_path, LPCSTR new_path);  // same drive only, never replaces
int16_t _doserrno(void);
// The current directory of a drive (0 = the current drive, 1 = A) as "C:\SRC\SUB", into
// `buffer` of `max_length` bytes with its NUL; nullptr when the drive is not mounted or
// the path does not fit.
LPSTR _getdcwd(int16_t drive, LPSTR buffer, int16_t max_length);

// Length of an open file (seek to the end and back), 32-bit; -1 on failure, also for a
// file of 2 GiB or more.
LONG _filelength(HFILE file);
// Our extension: the true length of an open file, also past 2 GiB and 4 GiB; the file's
// position is not moved. -1 on failure.
int64_t _filelengthi64(HFILE file);
int16_t _fmemcmp(const void* a, const void* b, size_t bytes);

// Buffered text-mode reading, mode "r": CR LF reads as LF, a lone CR stays,
// the byte 0x1A ends the file.
struct DOSFILE;
DOSFILE* _fopen(LPCSTR path, LPCSTR mode);
// A line piece: up to and including the next LF, at most max_chars - 1 characters,
// then a NUL. NULL at the end of the file or on a read error. It writes nothing outside
// buffer[0 .. max_chars - 1]. Past the NUL it writes only in a buffer aligned to 16: the
// rest of the 16-byte block that holds the NUL, with bytes of the file; bytes past that
// block are left as they were.
LPSTR _fgets(LPSTR buffer, int16_t max_chars, DOSFILE* file);
// One whole line per call: the first max_chars - 1 characters are stored (with the LF
// when it fits), the rest of the line is passed over. NULL at the end of the file.
LPSTR _fgetline(LPSTR buffer, int16_t max_chars, DOSFILE* file);
int16_t _fclose(DOSFILE* file);

}  // extern "C"

OMBPLAT_API_END
