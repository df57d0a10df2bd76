// Expanding file specifications: the search pattern a command's words become, and the
// loop that hands each match's path to the command's own procedure. type, grep and del
// expand one specification from its end; copy, mv and comp expand a source and a
// destination together. Included by common/module.h.
//
// How a command uses it:
//
//   Expansion expansion;
//   int16_t status = ExpandPair(&expansion, source, destination, EXPAND_DRIVE_RULES);
//   if (status == EXPAND_READY)
//       status = ForEachMatch(hwnd, &expansion, _A_NORMAL, CopyMatch, &state);
//   if (status == EXPAND_NOT_FOUND) ... report expansion.first.text, the pattern ...
//
// The loop sends nothing and does not yield: messages and yields stay in the command's
// procedure, in the order its command needs.
//
// Lengths, the same rule for every command: a specification is refused only where it
// does not fit its path buffer with what the rules append to it (EXPAND_TOO_LONG,
// EXPAND_SECOND_TOO_LONG). A match whose rebuilt path does not fit is still handed over,
// with its MATCH_*_TOO_LONG bit set and its whole path, never cut, in a longer text of
// the loop; the command opens nothing for it and reports it as the file it cannot
// open, create or rename, in its own words, then goes on with the next match:
//   type, grep  "Can't open file %s\n" with the whole path;
//   copy        a source too long as result 1, a destination too long as result 3;
//   mv          "Couldn't move ..." with both whole paths;
//   comp        "Can't open/find file %s\n" with the path that does not fit;
//   del         passed over without a word, as a file that cannot be deleted.
// A refused specification gets the command's report of nothing found, with the words as
// typed (PrintWithTexts shows words of any length without cutting them). No path is
// ever cut: a cut path names another file.
//
// The variants:
//   type, grep  ForEachFile(hwnd, spec, EXPAND_SKIP_DIRECTORY, proc, context)
//   del         ExpandSpecification(&e, spec, 0); ask when e.directory or "*.*" is in
//               e.first.text; ForEachMatch(hwnd, &e, _A_NORMAL, ...); the walk of a
//               subtree searches "X:*.*" for its subdirectories itself (bare names,
//               nothing rebuilt) and deletes each directory's files through the above
//   copy        ExpandPair(&e, argv[1], argc >= 3 ? argv[2] : nullptr, EXPAND_DRIVE_RULES)
//   mv          ExpandPair(&e, argv[1], argc >= 3 ? argv[2] : nullptr, 0)
//   comp        ExpandPair(&e, argv[1], argv[2], 0)
// then ForEachMatch(hwnd, &e, _A_NORMAL, proc, context); on EXPAND_NOT_FOUND the report
// shows e.first.text (the pattern as expanded) and, for comp, e.second.text. copy takes
// its transfer block in the call with index 0 (the search has found its first entry)
// and returns 0 from it to end the command when no block can be had.
#pragma once

#include "platform/api/dos.h"
#include "platform/api/windef.h"

// Path buffers: 129 characters and a NUL; 79 and a NUL in dir and whereis.
constexpr size_t PATH_BUFFER = 130;
constexpr size_t SHORT_PATH_BUFFER = 80;

// The longest text a rebuilt path can be: a directory prefix that fills a path buffer
// and a found name of 12 characters behind it, with the NUL. Message buffers that show a
// match's path are sized for it.
constexpr size_t REBUILT_PATH_TEXT = PATH_BUFFER + sizeof(FindRecord::name) - 1;

// One path buffer and where each found name is written in it.
struct ExpandedPath {
    char text[PATH_BUFFER];
    // Where each found name goes, inside `text`; nullptr when there is none and `text`
    // stays the same for every match (a specification without wildcards in copy, mv and
    // comp; a single destination file).
    LPSTR name_position;
};

// What an expansion leaves for ForEachMatch.
struct Expansion {
    ExpandedPath first;   // the search pattern; then, for each match, its path (the source)
    ExpandedPath second;  // ExpandPair: the destination, or the second file of comp
    BOOL paired;          // nonzero after ExpandPair: `second` is in use
    BOOL directory;       // nonzero when `first` named a directory, now the search of its files
};

// Results of the expansions and of the loop.
enum : int16_t {
    EXPAND_READY = 0,            // the pattern is in place: call ForEachMatch
    EXPAND_DIRECTORY = 1,        // with EXPAND_SKIP_DIRECTORY: a directory, nothing done
    EXPAND_TOO_LONG = 2,         // the file specification (source) and what is appended do not fit
    EXPAND_SECOND_TOO_LONG = 3,  // the destination, with its appended "\", does not fit
    EXPAND_FOUND = 4,            // ForEachMatch: at least one match was handed over
    EXPAND_NOT_FOUND = 5,        // ForEachMatch: FindFirst found nothing; nothing was called
};

// Flags of ExpandSpecification.
// A specification that names a directory is skipped (type, grep). Without this flag it
// stands for every file in that directory: "*.*" is appended when it ends in "\" or ":",
// "\*.*" otherwise, and the name position is where that "*.*" begins (del).
constexpr uint16_t EXPAND_SKIP_DIRECTORY = 0x0001;

// Flags of ExpandPair.
// The two drive-only rules of copy: a destination that is exactly a letter and ":" takes
// each found name behind the colon; a source that is exactly a letter and ":" gets
// "*.*" appended. Without it (mv, comp) such a word is a plain name unless ISDIRECTORY
// accepts it.
constexpr uint16_t EXPAND_DRIVE_RULES = 0x0001;

// Bits of FileMatch::too_long: that path did not fit its path buffer.
constexpr uint16_t MATCH_PATH_TOO_LONG = 0x0001;
constexpr uint16_t MATCH_SECOND_TOO_LONG = 0x0002;

// One match, as the loop hands it to the command's procedure.
struct FileMatch {
    // The match's path: the directory prefix as typed followed by the stored name, or the
    // specification as typed where there is no name position. Inside `first.text`, unless
    // MATCH_PATH_TOO_LONG is set; then a longer text of the loop, valid for this call.
    LPCSTR path;
    // After ExpandPair, the destination (the second file of comp), the same way;
    // nullptr after ExpandSpecification.
    LPCSTR second;
    const FindRecord* record;  // the entry found; valid for this call
    uint16_t too_long;         // MATCH_PATH_TOO_LONG | MATCH_SECOND_TOO_LONG
    int32_t index;             // 0 for the first match, then 1, 2, ...
};

// The command's work on one match. Nonzero goes on with the next match; 0 ends the
// search there (copy without a transfer block).
using MatchProc = BOOL (*)(HWND hwnd, const FileMatch* match, void* context);

// One file specification, searched from its end (type, grep, del): copies it into
// expansion->first; a directory is skipped or turned into the search of its files
// (EXPAND_SKIP_DIRECTORY); otherwise the name position is just after the last "\" or ":"
// (every character examined, the first included), or the start of the buffer when there
// is neither. Returns EXPAND_READY, EXPAND_DIRECTORY or EXPAND_TOO_LONG.
int16_t ExpandSpecification(Expansion* expansion, LPCSTR specification, uint16_t flags);

// A source and a destination (copy, mv, comp). The destination is settled first, the
// first rule that fits:
//   no destination (nullptr): an empty text, the name position its start;
//   ISDIRECTORY(destination): the word, "\" appended unless it ends in "\" or ":", the
//     name position its end;
//   with EXPAND_DRIVE_RULES, exactly a letter and ":": the word, the name position its end;
//   otherwise the word as typed, without a name position.
// Then the source:
//   ISDIRECTORY(source): "*.*" appended when it ends in "\" or ":", else "\*.*", the name
//     position where "*.*" begins (expansion->directory set);
//   with EXPAND_DRIVE_RULES, exactly a letter and ":": "*.*" appended behind the colon;
//   a "*", or failing that a "?": the name position just after the last "\" or ":" before
//     that first wildcard (every position examined, the first included), or the start;
//   no wildcard: the source as typed, without a name position.
// Returns EXPAND_READY, EXPAND_SECOND_TOO_LONG (the source is then not looked at) or
// EXPAND_TOO_LONG.
int16_t ExpandPair(Expansion* expansion, LPCSTR source, LPCSTR destination, uint16_t flags);

// The search over an expansion: FindFirst(first.text, attributes); for each entry, the
// found name written at the second name position, then at the first (where there is
// one), `procedure` called, then FindNext with the same record, until no entry is left or
// the procedure returns 0. Returns EXPAND_FOUND, or EXPAND_NOT_FOUND with `first.text`
// still the pattern and `second.text` the destination as expanded.
int16_t ForEachMatch(HWND hwnd, Expansion* expansion, uint16_t attributes, MatchProc procedure,
                     void* context);

// ExpandSpecification, then ForEachMatch over ordinary files: the whole loop of type and
// grep. Returns EXPAND_FOUND, EXPAND_NOT_FOUND, EXPAND_DIRECTORY or EXPAND_TOO_LONG.
int16_t ForEachFile(HWND hwnd, LPCSTR specification, uint16_t flags, MatchProc procedure,
                    void* context);
