// Owners for what module code opens, takes or locks through the Windows and DOS calls:
// each releases its handle with the matching call when it goes out of scope, so that no
// early return leaks a file, a block or a lock. Included by common/module.h.
#pragma once

#include <utility>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"

// A handle of type Handle that `Release` gives back unless it is `kNone`. Moves, never
// copies; release() hands the handle over without giving it back.
template <typename Handle, Handle kNone, auto Release>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, kNone));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const { return handle_; }
    bool valid() const { return handle_ != kNone; }
    explicit operator bool() const { return valid(); }
    Handle release() { return std::exchange(handle_, kNone); }
    void reset(Handle handle = kNone) {
        if (handle_ != kNone) static_cast<void>(Release(handle_));
        handle_ = handle;
    }

private:
    Handle handle_ = kNone;
};

// A file of _lopen or _lcreat, closed with _lclose.
using UniqueFile = UniqueHandle<HFILE, HFILE_ERROR, &_lclose>;
// A text stream of _fopen, closed with _fclose.
using UniqueTextFile = UniqueHandle<DOSFILE*, nullptr, &_fclose>;
// A global memory block of GlobalAlloc, freed with GlobalFree.
using UniqueGlobal = UniqueHandle<HGLOBAL, HGLOBAL{0}, &GlobalFree>;

// A lock on a global memory block: GlobalLock when made, GlobalUnlock when it ends, if
// the lock was had. The block itself stays its owner's.
class GlobalLockScope {
public:
    explicit GlobalLockScope(HGLOBAL block)
        : block_(block), data_(block != 0 ? GlobalLock(block) : nullptr) {}
    ~GlobalLockScope() { unlock(); }
    GlobalLockScope(const GlobalLockScope&) = delete;
    GlobalLockScope& operator=(const GlobalLockScope&) = delete;

    // The block's address while locked; nullptr when the lock failed or has ended.
    void* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Ends the lock early.
    void unlock() {
        if (data_ != nullptr) GlobalUnlock(block_);
        data_ = nullptr;
    }

private:
    HGLOBAL block_;
    void* data_;
};
