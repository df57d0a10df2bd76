// dir: lists the entries of one directory that match a file specification: in long
// form with the volume, a line per entry and the drive's totals, or with -w only the
// names, sorted, in columns.
#include "dir.h"

namespace {

constexpr char kUsage[] = "usage: dir [-w] [filespec]\n   -w : wide format (like UNIX)\n";
constexpr char kUnknownOption[] = "dir: Unknown option\n";
constexpr char kVolume[] = " Volume on drive %c is %s\n";
constexpr char kDirectoryOf[] = " Directory of %s\n";
constexpr char kNoLabel[] = "unlabled";
constexpr char kDirectoryLine[] = "%-16s\t<DIR>\t%s\t%s\n";
// Sizes and totals in 64 bits: 32-bit figures turn negative from 2 GiB on.
constexpr char kFileLine[] = "%-16s\t%8lld\t%s\t%s\n";
constexpr char kSpaceUsed[] = "    Total space used for drive %c is: %lld\n";
constexpr char kSpaceFree[] = "    Total space free for drive %c is: %lld, or %d%% of disk\n";

// Room for the longest date ("15-31-207") and time ("31:63:62") texts.
using DateTimeText = char[12];

// The date text of a packed DOS date, written into `text`; returns `text`.
LPSTR fDatetoStr(uint16_t date, DateTimeText& text) {
    wsprintf(text, "%02d-%02d-%02d", (date >> 5) & 0x0F, date & 0x1F, ((date >> 9) & 0x7F) + 80);
    return text;
}

// The time text of a packed DOS time, written into `text`; returns `text`.
LPSTR fTimetoStr(uint16_t time, DateTimeText& text) {
    wsprintf(text, "%02d:%02d:%02d", (time >> 11) & 0x1F, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return text;
}

void DisplayLongLine(HWND hwnd, const FindRecord* record) {
    char line[120];
    DateTimeText time_text, date_text;
    LPCSTR time = fTimetoStr(record->time, time_text);
    LPCSTR date = fDatetoStr(record->date, date_text);
    if (record->attributes & _A_SUBDIR)
        wsprintf(line, kDirectoryLine, record->name, date, time);
    else
        wsprintf(line, kFileLine, record->name, static_cast<long long>(FindRecordSize(record)),
                 date, time);
    Print(hwnd, line);
}

// An ASCII letter in upper case; any other character as it is.
char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The drive a specification names: "a:" is drive 1, and so is "A:"; -1 for a
// character that is no drive letter; 0 for a specification without a drive.
int16_t NamedDrive(LPCSTR specification) {
    if (specification[0] == '\0' || specification[1] != ':') return 0;
    const char letter = UpperAscii(specification[0]);
    return letter >= 'A' && letter <= 'Z' ? static_cast<int16_t>(letter - 64) : int16_t{-1};
}

// The label of `drive`, read with that drive selected for the search alone; nothing is
// sent meanwhile. A drive that cannot be selected has no label to show.
void ReadLabel(int16_t drive, char (&label)[sizeof(FindRecord::name)]) {
    CopyInto(label, kNoLabel);
    const uint16_t current = _getdrive();
    uint16_t drives = 0;
    if (drive != current) _dos_setdrive(static_cast<uint16_t>(drive), &drives);
    FindRecord record;
    if (_getdrive() == drive && FindFirst("\\*.*", _A_VOLID, &record) == 0) {
        CopyInto(label, record.name);
        for (LPSTR dot = LSTRCHR(label, '.'); dot != nullptr && *dot != '\0'; ++dot)
            dot[0] = dot[1];
    }
    if (_getdrive() != current) _dos_setdrive(current, &drives);
}

void SendHeader(HWND hwnd, char letter, int16_t drive, LPCSTR specification) {
    char label[sizeof(FindRecord::name)];
    ReadLabel(drive, label);
    char line[sizeof kVolume + sizeof label];
    wsprintf(line, kVolume, letter, label);
    Print(hwnd, line);
    // Shown in full however long the word was: one message for any word a path could
    // be, in pieces for a longer one.
    PrintWithTexts(hwnd, kDirectoryOf, specification);
}

void SendTotals(HWND hwnd, char letter, int16_t drive, uint64_t total) {
    char line[120];
    wsprintf(line, kSpaceUsed, letter, static_cast<long long>(total));
    Print(hwnd, line);
    if (drive < 1 || drive > 26) return;
    diskfree_t figures;
    uint64_t disk_bytes = 0, free_bytes = 0;
    if (_dos_getdiskfree(static_cast<uint16_t>(drive), &figures) != 0 ||
        DiskFreeBytes(static_cast<uint16_t>(drive), &disk_bytes, &free_bytes) != 0)
        return;
    // The 16-bit figures keep the true share of free clusters; a drive without any
    // clusters shows 0%.
    const int16_t percent =
        figures.total_clusters == 0
            ? 0
            : static_cast<int16_t>(static_cast<uint32_t>(figures.avail_clusters) * 100 /
                                   figures.total_clusters);
    wsprintf(line, kSpaceFree, letter, static_cast<long long>(free_bytes), percent);
    Print(hwnd, line);
}

}  // namespace

void DisplayDirectoryListingLine(HWND hwnd, LPCSTR name, const FindRecord* record, uint16_t flags) {
    if (flags & DIR_LONG_FORM)
        DisplayLongLine(hwnd, record);
    else
        DisplayWideLine(hwnd, name);
}

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    BOOL wide = 0;
    const int16_t first = ReadOptions(hwnd, argc, argv, 'w', &wide, kUnknownOption, kUsage);
    if (first < 0) return 1;
    const uint16_t flags = wide ? 0 : DIR_LONG_FORM;

    // The file specification, completed for a directory. One that does not fit the buffer
    // is shown in full in the header but matches nothing.
    LPCSTR argument = first < argc ? argv[first] : "*.*";
    char specification[SHORT_PATH_BUFFER];
    bool fits = CopyInto(specification, argument);
    if (fits && ISDIRECTORY(specification))
        fits = AppendTo(specification, LastChar(specification) == '\\' ? "*.*" : "\\*.*");
    LPCSTR shown = fits ? specification : argument;

    // A drive letter is shown as typed, in upper case; "C:" is drive C as "c:" is.
    const int16_t named = NamedDrive(argument);
    const int16_t drive = named != 0 ? named : static_cast<int16_t>(_getdrive());
    const char letter = named != 0 ? UpperAscii(argument[0]) : static_cast<char>(drive + 64);
    if (flags & DIR_LONG_FORM) SendHeader(hwnd, letter, drive, shown);

    NameList list;
    if (!(flags & DIR_LONG_FORM)) InitNameList(&list);
    uint64_t total = 0;
    FindRecord record;
    if (fits && FindFirst(specification, _A_SUBDIR, &record) == 0) {
        do {
            YIELDTOOTHERS();
            if (!(record.attributes & _A_SUBDIR)) AnsiLower(record.name);
            if (flags & DIR_LONG_FORM)
                DisplayDirectoryListingLine(hwnd, nullptr, &record, flags);
            else if (record.name[0] != '.')
                AddToNameList(&list, record.name);
            total += FindRecordSize(&record);
        } while (FindNext(&record) == 0);
    }

    if (!(flags & DIR_LONG_FORM)) {
        SortNameList(&list);
        OutputNameList(hwnd, &list, flags);
        DeinitNameList(&list);
        return 1;
    }
    SendTotals(hwnd, letter, drive, total);
    return 1;
}
