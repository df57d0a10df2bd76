// copy: copies files onto a file, into a directory or into the current directory,
// through one transfer block of up to 1,000,000 bytes taken for the whole command.
#include <optional>

#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: copy <sourcefile> <destfile>\n";
constexpr char kFileNotFound[] = "File not found: \"%s\"\n";
constexpr char kNoBlock[] = "Error allocating memory for copy\n";
constexpr char kNoLock[] = "Error allocating memory for copy";
constexpr char kEcho[] = "%s \t=> %s\n";
constexpr char kCantOpenSource[] = "Couldn't open source file \"%s\"\n";
constexpr char kCantCopy[] = "Couldn't copy \"%s\" to \"%s\"\n";

// Results of CopyFile.
constexpr int16_t kCopied = 0;
constexpr int16_t kSourceNotOpened = 1;
constexpr int16_t kDestinationNotCreated = 3;
// A read failed, or a write failed or came back short: the destination was removed.
constexpr int16_t kTransferFailed = 4;

// The transfer block, the largest of these that can be had.
constexpr DWORD kBlockSizes[] = {1000000, 500000, 250000};
// One read or write moves at most this much; a fill goes on while the block has room
// for one more whole read.
constexpr UINT kMostPerCall = 65535;
constexpr DWORD kRoomForARead = 65536;
constexpr UINT kCountError = 0xFFFF;

// A count of 0xFFFF is a failure only when the call set a DOS error: it is also
// 65,535 bytes moved.
bool Failed(UINT count) {
    return count == kCountError && _doserrno() != 0;
}

// Copies the source from its start to its end onto the destination, in passes: fill
// the block with reads, then empty it with writes, each call after a yield. False when
// a read fails or a write does not take all its bytes.
bool Transfer(HFILE source, HFILE destination, BYTE* block, DWORD block_size) {
    if (block_size < kRoomForARead) return false;
    for (;;) {
        DWORD filled = 0;
        UINT delivered = 0;
        while (block_size - filled >= kRoomForARead) {
            YIELDTOOTHERS();
            delivered = _lread(source, block + filled, kMostPerCall);
            if (Failed(delivered)) return false;
            if (delivered == 0) break;
            filled += delivered;
        }
        for (DWORD written = 0; written < filled;) {
            const UINT piece = filled - written < kMostPerCall ? static_cast<UINT>(filled - written)
                                                               : kMostPerCall;
            YIELDTOOTHERS();
            const UINT put = _lwrite(destination, block + written, piece);
            if (put != piece || Failed(put)) return false;
            written += piece;
        }
        if (delivered == 0) return true;
    }
}

// A copy that failed half way must not pass for a whole one. The handle empties the
// file it wrote, whatever became of its name; then the name goes. The source is still
// held open, so the delete cannot reach it under any of its names.
void Discard(UniqueFile* destination, LPCSTR path) {
    if (_llseek(destination->get(), 0, 0) == 0) _lwrite(destination->get(), "", 0);
    destination->reset();
    _unlink(path);
}

// Copies the bytes of `source` onto `destination`, which is created or emptied. The
// source is opened with writes denied to every other open, so a destination that is
// the source under any name cannot be created.
int16_t CopyFile(HGLOBAL block, LPCSTR destination, LPCSTR source) {
    UniqueFile from(_lopen(source, OF_READ | OF_SHARE_DENY_WRITE));
    if (!from) return kSourceNotOpened;
    UniqueFile to(_lcreat(destination, 0));
    if (!to) return kDestinationNotCreated;
    GlobalLockScope lock(block);
    // Asking the length writes what the handle still holds while the file is open: a
    // disk that cannot take it is found while the file can still be emptied.
    const bool whole =
        lock && Transfer(from.get(), to.get(), static_cast<BYTE*>(lock.get()), GlobalSize(block)) &&
        _filelengthi64(to.get()) >= 0;
    lock.unlock();
    if (!whole) {
        Discard(&to, destination);
        return kTransferFailed;
    }
    // A close can still report data the disk did not take.
    if (_lclose(to.release()) != 0) {
        _unlink(destination);
        return kTransferFailed;
    }
    return kCopied;
}

struct CopyState {
    UniqueGlobal block;
    std::optional<GlobalLockScope> lock;  // ends before the block is freed
};

// The transfer block, taken once the search has found its first entry. False, with
// the report sent, when none can be had or it cannot be locked.
bool TakeTransferBlock(HWND hwnd, CopyState* state) {
    for (const DWORD size : kBlockSizes) {
        state->block.reset(GlobalAlloc(GMEM_MOVEABLE, size));
        if (state->block) break;
    }
    if (!state->block) {
        Print(hwnd, kNoBlock);
        return false;
    }
    state->lock.emplace(state->block.get());
    if (!*state->lock) {
        Print(hwnd, kNoLock);
        return false;
    }
    return true;
}

// A path too long for its buffer names no file that can be opened or created through it:
// the source as a file that cannot be opened, the destination as one that cannot be made.
BOOL CopyMatch(HWND hwnd, const FileMatch* match, void* context) {
    auto* state = static_cast<CopyState*>(context);
    if (match->index == 0 && !TakeTransferBlock(hwnd, state)) return 0;
    PrintWithTexts(hwnd, kEcho, match->path, match->second);
    int16_t result = kCopied;
    if (match->too_long & MATCH_PATH_TOO_LONG) {
        result = kSourceNotOpened;
    } else if (match->too_long & MATCH_SECOND_TOO_LONG) {
        result = kDestinationNotCreated;
    } else {
        result = CopyFile(state->block.get(), match->second, match->path);
    }
    if (result == kSourceNotOpened) {
        PrintWithTexts(hwnd, kCantOpenSource, match->path);
    } else if (result != kCopied) {
        PrintWithTexts(hwnd, kCantCopy, match->path, match->second);
    }
    YIELDTOOTHERS();
    return 1;
}

}  // namespace

// A source that does not fit the path buffer is a file that is not there; a destination
// that does not fit is one that cannot be created. Both reports show the words whole.
OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc < 2) {
        Print(hwnd, kUsage);
        return 1;
    }
    LPCSTR destination = argc >= 3 ? argv[2] : nullptr;
    Expansion expansion;
    CopyState state;
    int16_t status = ExpandPair(&expansion, argv[1], destination, EXPAND_DRIVE_RULES);
    if (status == EXPAND_READY)
        status = ForEachMatch(hwnd, &expansion, _A_NORMAL, CopyMatch, &state);
    if (status == EXPAND_NOT_FOUND) {
        PrintWithTexts(hwnd, kFileNotFound, expansion.first.text);
    } else if (status == EXPAND_TOO_LONG) {
        PrintWithTexts(hwnd, kFileNotFound, argv[1]);
    } else if (status == EXPAND_SECOND_TOO_LONG) {
        PrintWithTexts(hwnd, kCantCopy, argv[1], destination);
    }
    return 1;
}
