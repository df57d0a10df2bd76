// The held tails of the _lwrite handles, one slot per handle number, and the blocks
// reserved ahead of their writes. While a slot holds bytes, its descriptor's offset is
// where the first held byte goes: every call that moves the offset writes them out first.
#include "platform/dos/files/write_behind.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/dos/paths/mounts.h"

namespace ombrel::dos {
namespace {

// Writes end on multiples of this: the page cache keeps a file in large folios (64 KiB
// on ext4) only where writes start and end on their boundaries; 4 KiB pages are not
// enough, and 65,535-byte writes cost half again as much as 65,536-byte ones.
constexpr uint64_t kGrid = 65536;
constexpr int kSlotCount = 256;  // handle numbers stay below 255

// A file written past this has its next blocks reserved ahead of the writes, as far again
// as it is long, at most kMostAhead at a time: ext4 takes writes into blocks it has given
// the file for a quarter less than writes it must set aside blocks for one by one.
constexpr uint64_t kReserveFrom = uint64_t{1} << 20;
constexpr uint64_t kMostAhead = uint64_t{32} << 20;

struct Slot {
    int fd = -1;  // the handle's descriptor, noted when it first holds bytes
    std::unique_ptr<std::array<char, kGrid>> buffer;
    uint32_t held = 0;  // always less than kGrid
    // The descriptor's offset, known from our own writes; always known while bytes are held.
    std::optional<uint64_t> position;
    std::optional<FileId> id;
    // A failure a test armed (io_faults.h) among the held bytes: the disk takes the
    // first `at` of them and refuses the next with `error`, as often as they are tried,
    // until the handle's own call reports it. Only while bytes are held, `at` below `held`.
    struct Refusal {
        uint32_t at;
        int error;
    };
    std::optional<Refusal> refusal;
    // The end of the blocks reserved for the handle's writes past the file's end (0: none
    // yet), and whether it may still reserve: not on a file system where it does not pay,
    // nor after a reservation failed.
    uint64_t reserved_to = 0;
    bool may_reserve = true;
};

std::array<Slot, kSlotCount> g_slots;
int g_holding = 0;  // slots with held bytes
// No slot from this one on has ever held bytes: the handle numbers a command uses are
// few and low, and every read and write asks about the others.
int g_slots_used = 0;

Slot* SlotOf(int handle) {
    return handle >= 0 && handle < kSlotCount ? &g_slots[handle] : nullptr;
}

std::optional<FileId> IdOfSlot(Slot& slot, int fd) {
    if (!slot.id) {
        struct statx st {};
        if (!StatFd(fd, &st)) return std::nullopt;
        slot.id = IdOf(st);
    }
    return slot.id;
}

void Release(Slot& slot, uint32_t bytes) {
    slot.held -= bytes;
    if (slot.held == 0) --g_holding;
}

// Writes the held bytes at the descriptor's offset: 0, or the errno with the bytes not
// written still held, in order.
int WriteOut(Slot& slot) {
    const uint32_t taken = slot.refusal ? slot.refusal->at : slot.held;
    uint32_t done = 0;
    int error = 0;
    while (done < taken) {
        const ssize_t put = ::write(slot.fd, slot.buffer->data() + done, taken - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<uint32_t>(put);
    }
    if (error == 0 && slot.refusal) error = slot.refusal->error;
    if (done > 0) {
        std::memmove(slot.buffer->data(), slot.buffer->data() + done, slot.held - done);
        *slot.position += done;
        if (slot.refusal) slot.refusal->at -= done;
        Release(slot, done);
    }
    return error;
}

// What the handle's own call does with held bytes it reports lost: they go, and so does
// the armed failure among them.
void DropHeld(Slot& slot) {
    if (slot.held > 0) Release(slot, slot.held);
    slot.refusal.reset();
}

// Gives back the reserved blocks past the file's end, so that the file takes what its
// bytes take, with its time of last write kept.
void Unreserve(Slot& slot) {
    if (slot.reserved_to == 0) return;
    struct stat st {};
    if (::fstat(slot.fd, &st) == 0 && uint64_t(st.st_size) < slot.reserved_to) {
        // ext4 frees the blocks past the end on a truncation to the same length; the
        // truncation also sets the time of last write, which goes back to what it was.
        if (::ftruncate(slot.fd, st.st_size) == 0) {
            const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
            (void)::futimens(slot.fd, times);
        }
    }
    slot.reserved_to = 0;
}

void UnreserveAll() {
    for (Slot& slot : g_slots) Unreserve(slot);
}

void FlushAtExit() {
    FlushAllHeld();
    UnreserveAll();
}

void RegisterExitFlush() {
    // The table outlives nothing at exit: what is still held then is written first.
    static const bool registered = std::atexit(FlushAtExit) == 0;
    (void)registered;
}

// Whether reserving ahead pays on the file and leaves no trace: ext4, and a file whose
// time of last write this process can set back after a truncation.
bool MayReserveOn(int fd, const struct stat& st) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != EXT4_SUPER_MAGIC) return false;
    const uid_t self = ::geteuid();
    return self == 0 || self == st.st_uid;
}

// Before a write that ends at `cut`: blocks for the file past its end, reserved (its
// length kept) well ahead of the writes. A reservation the disk cannot make is given
// back, and the handle writes on as without one, so that a full disk is met where it
// would be met without.
void ReserveAhead(Slot& slot, int fd, uint64_t cut) {
    if (!slot.may_reserve || cut < kReserveFrom || cut <= slot.reserved_to) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (slot.reserved_to == 0 && !MayReserveOn(fd, st))) {
        slot.may_reserve = false;
        return;
    }
    RegisterExitFlush();
    slot.fd = fd;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t end = cut + std::min(cut, kMostAhead);
    // Never into the file as it is: its holes stay holes.
    const uint64_t from = std::max(slot.reserved_to, size);
    if (from < end && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                                  static_cast<off_t>(end - from)) != 0) {
        slot.may_reserve = false;
        // A reservation the disk could not finish may have taken part of what it asked.
        if (errno != EOPNOTSUPP) slot.reserved_to = end;
        Unreserve(slot);
        return;
    }
    slot.reserved_to = end;
}

void Hold(Slot& slot, int fd, const char* data, uint32_t bytes) {
    if (bytes == 0) return;
    if (!slot.buffer) slot.buffer = std::make_unique<std::array<char, kGrid>>();
    if (slot.held == 0) {
        RegisterExitFlush();
        ++g_holding;
        g_slots_used = std::max(g_slots_used, static_cast<int>(&slot - g_slots.data()) + 1);
    }
    slot.fd = fd;
    std::memcpy(slot.buffer->data() + slot.held, data, bytes);
    slot.held += bytes;
}

// Another handle on the same file may hold bytes this call must see or must not pass.
void FlushOthers(int handle, Slot& slot, int fd) {
    if (g_holding == (slot.held > 0 ? 1 : 0)) return;
    const std::optional<FileId> id = IdOfSlot(slot, fd);
    for (int other = 0; other < g_slots_used; ++other) {
        Slot& held = g_slots[other];
        if (other == handle || held.held == 0) continue;
        const std::optional<FileId> held_id = IdOfSlot(held, held.fd);
        if (!id || !held_id || *held_id == *id) (void)WriteOut(held);
    }
}

}  // namespace

HeldWrite WriteBehind(int handle, int fd, const char* data, uint32_t bytes, int armed_error) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return HeldWrite{0, EBADF};
    FlushOthers(handle, *slot, fd);
    if (!slot->position) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (here < 0) return HeldWrite{0, errno};
        slot->position = static_cast<uint64_t>(here);
    }
    const uint32_t held = slot->held;
    // An earlier refusal among the held bytes comes first: the disk stops there.
    if (armed_error != 0 && bytes > 0 && !slot->refusal)
        slot->refusal = Slot::Refusal{held + (armed_error == ENOSPC ? bytes / 2 : 0), armed_error};
    const uint64_t start = *slot->position;
    const uint64_t end = start + held + bytes;
    const uint64_t cut = end & ~(kGrid - 1);
    if (cut <= start) {
        Hold(*slot, fd, data, bytes);
        return HeldWrite{bytes, 0};
    }
    // The held bytes and the bulk of this call in one write that ends on the boundary,
    // or where an armed refusal stops the disk before it.
    const auto sent = static_cast<uint32_t>(cut - start - held);
    const uint64_t total = held + uint64_t{sent};
    const bool refused = slot->refusal && slot->refusal->at < total;
    const uint64_t taken = refused ? slot->refusal->at : total;
    ReserveAhead(*slot, fd, cut);
    uint64_t done = 0;
    int error = 0;
    while (done < taken) {
        iovec pieces[2];
        int count = 0;
        if (done < held) {
            pieces[count++] = {slot->buffer->data() + done, std::min<uint64_t>(held, taken) - done};
            if (taken > held) pieces[count++] = {const_cast<char*>(data), taken - held};
        } else {
            pieces[count++] = {const_cast<char*>(data) + (done - held), taken - done};
        }
        const ssize_t put = ::writev(fd, pieces, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<uint64_t>(put);
    }
    if (error == 0 && refused) error = slot->refusal->error;
    *slot->position += done;
    if (error != 0) {
        // Of this call only what reached the file counts; earlier bytes that did not
        // reach it go with the failure this call reports.
        DropHeld(*slot);
        return HeldWrite{done < held ? 0 : static_cast<uint32_t>(done - held), error};
    }
    if (held > 0) Release(*slot, held);
    // A refusal past the boundary lies in the tail held now.
    if (slot->refusal) slot->refusal->at -= static_cast<uint32_t>(total);
    Hold(*slot, fd, data + sent, bytes - sent);
    return HeldWrite{bytes, 0};
}

int FlushHeld(int handle, int fd) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return 0;
    FlushOthers(handle, *slot, fd);
    if (slot->held > 0) {
        if (const int error = WriteOut(*slot); error != 0) {
            // Reported to the handle's own caller: the bytes go, as with a short write,
            // and the file ends where the disk stopped taking them. Kept, they would
            // fail every later call, also the one that empties the file.
            DropHeld(*slot);
            slot->position.reset();
            return error;
        }
    }
    // The caller is about to move the offset or read at it.
    slot->position.reset();
    return 0;
}

int CloseHeld(int handle) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return 0;
    const int error = slot->held > 0 ? WriteOut(*slot) : 0;
    if (slot->held > 0) --g_holding;
    Unreserve(*slot);
    *slot = Slot{};
    return error;
}

void GiveBackReserved() {
    UnreserveAll();
}

void FlushAllHeld() {
    if (g_holding == 0) return;
    for (int index = 0; index < g_slots_used; ++index) {
        Slot& slot = g_slots[index];
        if (slot.held > 0) (void)WriteOut(slot);
    }
}

}  // namespace ombrel::dos
