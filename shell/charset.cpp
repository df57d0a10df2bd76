// Windows-1252 to and from the terminal's encoding, with iconv behind both directions.
#include "shell/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace ombrel::shell {
namespace {

constexpr char kWindowsCodeset[] = "WINDOWS-1252";
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// One conversion of a whole input through `descriptor`; std::nullopt when any byte of
// it cannot be converted.
std::optional<std::string> ConvertAll(iconv_t descriptor, std::string_view input) {
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string out(input.size() * 4 + 16, '\0');
    char* in_pointer = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* out_pointer = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(descriptor, &in_pointer, &in_left, &out_pointer, &out_left) ==
            static_cast<size_t>(-1)) {
            if (errno != E2BIG) return std::nullopt;
            const size_t used = out.size() - out_left;
            out.resize(out.size() * 2);
            out_pointer = out.data() + used;
            out_left = out.size() - used;
        }
    }
    if (iconv(descriptor, nullptr, nullptr, &out_pointer, &out_left) == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

std::optional<std::string> ConvertOnce(const std::string& to, const char* from,
                                       std::string_view input) {
    const iconv_t descriptor = iconv_open(to.c_str(), from);
    if (descriptor == kNoDescriptor) return std::nullopt;
    auto result = ConvertAll(descriptor, input);
    iconv_close(descriptor);
    return result;
}

// The code point of a Windows-1252 byte; the five bytes it leaves undefined stand for
// the code points of the same number.
uint32_t DecodeWindowsByte(uint8_t byte) {
    const char in = static_cast<char>(byte);
    const auto utf32 = ConvertOnce("UTF-32LE", kWindowsCodeset, std::string_view(&in, 1));
    if (!utf32 || utf32->size() != 4) return byte;
    uint32_t code_point = 0;
    for (int i = 3; i >= 0; --i) code_point = code_point << 8 | static_cast<uint8_t>((*utf32)[i]);
    return code_point;
}

// `code_point` in `codeset`, or "?" when the codeset has no such character.
std::string EncodeCodePoint(const std::string& codeset, uint32_t code_point) {
    const char utf32[4] = {
        static_cast<char>(code_point & 0xFF), static_cast<char>(code_point >> 8 & 0xFF),
        static_cast<char>(code_point >> 16 & 0xFF), static_cast<char>(code_point >> 24 & 0xFF)};
    if (auto text = ConvertOnce(codeset, "UTF-32LE", std::string_view(utf32, 4))) return *text;
    return "?";
}

}  // namespace

std::string TerminalCodeset() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return "UTF-8";
    return codeset;
}

ByteTable ByteTable::Build(const std::string& codeset) {
    ByteTable table;
    for (int byte = 0; byte < 256; ++byte) {
        Entry& entry = table.entries_[byte];
        const std::string text =
            byte < 0x80 ? std::string(1, static_cast<char>(byte))
                        : EncodeCodePoint(codeset, DecodeWindowsByte(static_cast<uint8_t>(byte)));
        entry.size = static_cast<uint8_t>(std::min(text.size(), entry.bytes.size()));
        std::memcpy(entry.bytes.data(), text.data(), entry.size);
    }
    return table;
}

void AppendConverted(const ByteTable& table, std::string_view windows_text, std::string& out) {
    size_t start = 0;
    for (size_t i = 0; i < windows_text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(windows_text[i]);
        if (byte < 0x80) continue;
        out.append(windows_text.substr(start, i - start));
        out.append(table[byte]);
        start = i + 1;
    }
    out.append(windows_text.substr(start));
}

WordConverter::WordConverter(const std::string& codeset)
    : descriptor_(iconv_open(kWindowsCodeset, codeset.c_str())) {}

WordConverter::~WordConverter() {
    if (descriptor_ != kNoDescriptor) iconv_close(static_cast<iconv_t>(descriptor_));
}

std::optional<std::string> WordConverter::ToWindows(std::string_view text) const {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;  // a C string ends there
    if (descriptor_ == kNoDescriptor) {
        // No converter: only plain ASCII is certain to mean the same in both.
        for (const char c : text)
            if (static_cast<uint8_t>(c) >= 0x80) return std::nullopt;
        return std::string(text);
    }
    return ConvertAll(static_cast<iconv_t>(descriptor_), text);
}

}  // namespace ombrel::shell
