// Fuzzes the host's character conversion: typed UTF-8 to Windows-1252 and module output
// back. What ToWindows accepts comes back as it was typed, holds no NUL, and any
// Windows-1252 text without a NUL survives the way out and back in (but for the five
// bytes the set leaves undefined: shown as the control characters of their number,
// which cannot be typed back).
#include "shell/charset.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ombrel::shell::ByteTable table = ombrel::shell::ByteTable::Build("UTF-8");
    static const ombrel::shell::WordConverter converter("UTF-8");
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto windows = converter.ToWindows(text)) {
        fuzz::Check(windows->find('\0') == std::string::npos, "a NUL came through");
        std::string back;
        ombrel::shell::AppendConverted(table, *windows, back);
        fuzz::Check(back == text, "typed text does not come back as typed");
    }
    if (text.find_first_of(std::string_view("\0\x81\x8d\x8f\x90\x9d", 6)) ==
        std::string_view::npos) {
        std::string shown;
        ombrel::shell::AppendConverted(table, text, shown);
        const auto again = converter.ToWindows(shown);
        fuzz::Check(again.has_value() && *again == text, "output does not read back");
    }
    return 0;
}
