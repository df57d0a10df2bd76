// A page of memory with an unmapped page behind it, for the routines that read a text
// sixteen bytes at a time: a text that ends on the page's last byte shows whether any
// load reaches past the page.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace ombrel::test {

class GuardedPage {
public:
    GuardedPage() : size_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
        void* const mapped =
            ::mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        base_ = static_cast<char*>(mapped);
        if (::mprotect(base_ + size_, size_, PROT_NONE) != 0) {
            ::munmap(base_, 2 * size_);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_ != nullptr) ::munmap(base_, 2 * size_);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool ok() const { return base_ != nullptr; }
    char* base() const { return base_; }
    size_t size() const { return size_; }

    // `text` and its NUL placed `from_end` bytes (at least 1) before the end of the page,
    // `filler` everywhere else; returns where the text starts.
    char* Place(std::string_view text, size_t from_end, char filler) const {
        std::memset(base_, filler, size_);
        char* const at = base_ + size_ - from_end - text.size();
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        return at;
    }

private:
    size_t size_;
    char* base_ = nullptr;
};

}  // namespace ombrel::test
