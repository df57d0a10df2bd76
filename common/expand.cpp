// Expanding file specifications into search patterns, and the one loop over the matches
// that every file command runs. Every write into a path buffer is measured first.
#include <cstring>

#include "common/module.h"

namespace {

bool EndsInSeparator(LPCSTR text) {
    const char last = LastChar(text);
    return last == '\\' || last == ':';
}

// Exactly an ASCII letter and a colon.
bool IsDriveAlone(LPCSTR text) {
    const char letter = text[0];
    return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
           text[1] == ':' && text[2] == '\0';
}

// The search of every file in the directory `path` names: "*.*" behind a trailing "\"
// or ":", "\*.*" otherwise; the name position is where "*.*" begins.
bool AppendAllFiles(ExpandedPath* path) {
    if (!EndsInSeparator(path->text) && !AppendTo(path->text, "\\")) return false;
    const size_t length = std::strlen(path->text);
    if (!AppendTo(path->text, "*.*")) return false;
    path->name_position = path->text + length;
    return true;
}

void Clear(ExpandedPath* path) {
    path->text[0] = '\0';
    path->name_position = nullptr;
}

// The found name at the name position, or in `spill` behind a copy of the prefix when
// the rebuilt path does not fit the buffer. Returns the match's path and sets `too_long`
// when it is the spilled one.
LPCSTR PlaceFoundName(ExpandedPath* path, LPCSTR name, char (&spill)[REBUILT_PATH_TEXT],
                      uint16_t bit, uint16_t* too_long) {
    if (path->name_position == nullptr) return path->text;
    const size_t prefix = static_cast<size_t>(path->name_position - path->text);
    if (CopyInto(path->name_position, sizeof path->text - prefix, name)) return path->text;
    // The prefix fits a path buffer and a name has at most 12 characters, so the whole
    // path fits the spill text.
    std::memcpy(spill, path->text, prefix);
    CopyInto(spill + prefix, sizeof spill - prefix, name);
    *too_long |= bit;
    return spill;
}

}  // namespace

int16_t ExpandSpecification(Expansion* expansion, LPCSTR specification, uint16_t flags) {
    ExpandedPath* first = &expansion->first;
    Clear(first);
    Clear(&expansion->second);
    expansion->paired = 0;
    expansion->directory = 0;
    if (!CopyInto(first->text, specification)) return EXPAND_TOO_LONG;
    if (ISDIRECTORY(first->text)) {
        if (flags & EXPAND_SKIP_DIRECTORY) return EXPAND_DIRECTORY;
        expansion->directory = 1;
        return AppendAllFiles(first) ? EXPAND_READY : EXPAND_TOO_LONG;
    }
    first->name_position = NamePositionFromEnd(first->text);
    return EXPAND_READY;
}

int16_t ExpandPair(Expansion* expansion, LPCSTR source, LPCSTR destination, uint16_t flags) {
    ExpandedPath* first = &expansion->first;
    ExpandedPath* second = &expansion->second;
    Clear(first);
    Clear(second);
    expansion->paired = 1;
    expansion->directory = 0;
    const bool drive_rules = (flags & EXPAND_DRIVE_RULES) != 0;

    // The destination, before the source is looked at.
    if (destination == nullptr) {
        second->name_position = second->text;
    } else {
        if (!CopyInto(second->text, destination)) return EXPAND_SECOND_TOO_LONG;
        if (ISDIRECTORY(destination)) {
            if (!EndsInSeparator(second->text) && !AppendTo(second->text, "\\"))
                return EXPAND_SECOND_TOO_LONG;
            second->name_position = second->text + std::strlen(second->text);
        } else if (drive_rules && IsDriveAlone(destination)) {
            second->name_position = second->text + 2;
        }
    }

    // The source.
    if (!CopyInto(first->text, source)) return EXPAND_TOO_LONG;
    if (ISDIRECTORY(first->text)) {
        expansion->directory = 1;
        return AppendAllFiles(first) ? EXPAND_READY : EXPAND_TOO_LONG;
    }
    if (drive_rules && IsDriveAlone(first->text)) {
        // Two characters and "*.*" always fit.
        AppendTo(first->text, "*.*");
        first->name_position = first->text + 2;
        return EXPAND_READY;
    }
    first->name_position = NamePositionBeforeWildcard(first->text);
    return EXPAND_READY;
}

int16_t ForEachMatch(HWND hwnd, Expansion* expansion, uint16_t attributes, MatchProc procedure,
                     void* context) {
    FindRecord record;
    if (FindFirst(expansion->first.text, attributes, &record) != 0) return EXPAND_NOT_FOUND;
    // Where a match's path goes when it does not fit its buffer; one for each path.
    char first_spill[REBUILT_PATH_TEXT];
    char second_spill[REBUILT_PATH_TEXT];
    FileMatch match;
    match.record = &record;
    match.index = 0;
    do {
        match.too_long = 0;
        match.second = expansion->paired
                           ? PlaceFoundName(&expansion->second, record.name, second_spill,
                                            MATCH_SECOND_TOO_LONG, &match.too_long)
                           : nullptr;
        match.path = PlaceFoundName(&expansion->first, record.name, first_spill,
                                    MATCH_PATH_TOO_LONG, &match.too_long);
        if (!procedure(hwnd, &match, context)) break;
        ++match.index;
    } while (FindNext(&record) == 0);
    return EXPAND_FOUND;
}

int16_t ForEachFile(HWND hwnd, LPCSTR specification, uint16_t flags, MatchProc procedure,
                    void* context) {
    Expansion expansion;
    const int16_t status = ExpandSpecification(&expansion, specification, flags);
    if (status != EXPAND_READY) return status;
    return ForEachMatch(hwnd, &expansion, _A_NORMAL, procedure, context);
}
