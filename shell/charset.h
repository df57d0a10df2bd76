// Windows-1252, the character set of every text that crosses the module boundary, and the
// terminal's encoding: a byte table for module output, iconv for the words typed in.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::shell {

// The terminal's character set after setlocale(LC_ALL, ""): UTF-8 when the locale names
// none or only plain ASCII, since a terminal of today takes UTF-8.
std::string TerminalCodeset();

// What each Windows-1252 byte becomes in one target encoding, worked out once with iconv
// so that converting output is a table look-up per byte. The five bytes Windows-1252
// leaves undefined become the code points of the same number, as Windows decodes them.
class ByteTable {
public:
    static ByteTable Build(const std::string& codeset);

    std::string_view operator[](uint8_t byte) const {
        return {entries_[byte].bytes.data(), entries_[byte].size};
    }

private:
    struct Entry {
        std::array<char, 8> bytes{};
        uint8_t size = 0;
    };
    std::array<Entry, 256> entries_{};
};

// Appends `windows_text` decoded through `table` to `out`, ASCII runs copied as they are.
void AppendConverted(const ByteTable& table, std::string_view windows_text, std::string& out);

// Converts typed words from the terminal's encoding to Windows-1252. A character that
// Windows-1252 cannot hold is not replaced by "?": a "?" would turn the word into a
// wildcard, so the caller refuses the word instead.
class WordConverter {
public:
    explicit WordConverter(const std::string& codeset);
    ~WordConverter();
    WordConverter(const WordConverter&) = delete;
    WordConverter& operator=(const WordConverter&) = delete;

    // std::nullopt when `text` holds a character Windows-1252 has no byte for, a NUL, or
    // bytes that are not valid in the terminal's encoding.
    std::optional<std::string> ToWindows(std::string_view text) const;

private:
    void* descriptor_;  // iconv_t
};

}  // namespace ombrel::shell
