// Fuzzes wsprintf with the conversions the commands use (%s %c %d %u %x %X, l and ll
// forms, width, precision, "-" and "0") against the C library's snprintf of the same
// value at the width wsprintf reads it, in buffers of every size; and with wild widths
// and precisions, which only must not go wrong.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/api/user.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint64_t Bits64() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
        return value;
    }
};

// Formats `format` with one argument into `capacity` bytes, and checks against `want`,
// the whole text the conversion stands for.
template <typename Arg>
void Expect(const std::string& format, Arg arg, const char* want, size_t capacity) {
    char out[300];
    std::memset(out, 'Z', sizeof out);
    const int16_t written = wnsprintf(out, capacity, format.c_str(), arg);
    const size_t fits = std::min(std::strlen(want), capacity - 1);
    fuzz::Check(static_cast<size_t>(written) == fits, "wsprintf returned the wrong length");
    fuzz::Check(std::memcmp(out, want, fits) == 0 && out[fits] == '\0',
                "wsprintf wrote the wrong text");
    fuzz::Check(capacity == sizeof out || out[capacity] == 'Z', "wsprintf wrote past the buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t shape = in.Byte();
    std::string spec = "%";
    if (shape & 1) spec += '-';
    const bool zero = (shape & 2) != 0;
    const int width = in.Byte() % 40;
    const int precision = (shape & 4) ? in.Byte() % 30 : -1;
    const int conversion = (shape >> 3) % 10;
    const size_t capacity = 1 + in.Byte() % 299;
    static constexpr const char* kLengths[] = {"", "", "", "l", "l", "l", "ll", "ll", "", ""};
    static constexpr char kConversions[] = {'d', 'u', 'x', 'd', 'u', 'X', 'd', 'u', 's', 'c'};
    const char c = kConversions[conversion];
    // The C library leaves "0" with %s and %c undefined.
    if (zero && c != 's' && c != 'c') spec += '0';
    if (width > 0) spec += std::to_string(width);
    if (precision >= 0 && c != 'c') spec += "." + std::to_string(precision);
    const std::string ours = "<" + spec + kLengths[conversion] + c + ">";
    const uint64_t bits = in.Bits64();
    char want[400];
    switch (conversion) {
        case 0:  // %d reads 16 bits
            std::snprintf(want, sizeof want, ("<" + spec + "d>").c_str(),
                          int{static_cast<int16_t>(bits)});
            Expect(ours, static_cast<int>(bits), want, capacity);
            break;
        case 1:
        case 2:
            std::snprintf(want, sizeof want, ("<" + spec + c + ">").c_str(),
                          unsigned{static_cast<uint16_t>(bits)});
            Expect(ours, static_cast<unsigned>(bits), want, capacity);
            break;
        case 3:
            std::snprintf(want, sizeof want, ("<" + spec + "d>").c_str(),
                          static_cast<int32_t>(bits));
            Expect(ours, static_cast<int32_t>(bits), want, capacity);
            break;
        case 4:
        case 5:
            std::snprintf(want, sizeof want, ("<" + spec + c + ">").c_str(),
                          static_cast<uint32_t>(bits));
            Expect(ours, static_cast<uint32_t>(bits), want, capacity);
            break;
        case 6:
            std::snprintf(want, sizeof want, ("<" + spec + "lld>").c_str(),
                          static_cast<long long>(bits));
            Expect(ours, static_cast<long long>(bits), want, capacity);
            break;
        case 7:
            std::snprintf(want, sizeof want, ("<" + spec + "llu>").c_str(),
                          static_cast<unsigned long long>(bits));
            Expect(ours, static_cast<unsigned long long>(bits), want, capacity);
            break;
        case 8: {
            std::string text;
            for (size_t n = in.Byte() % 80; n > 0; --n)
                text += static_cast<char>(1 + in.Byte() % 255);
            std::snprintf(want, sizeof want, ("<" + spec + "s>").c_str(), text.c_str());
            Expect(ours, text.c_str(), want, capacity);
            break;
        }
        default: {
            const char one = static_cast<char>(1 + in.Byte() % 255);
            std::snprintf(want, sizeof want, ("<" + spec + "c>").c_str(), one);
            Expect(ours, static_cast<int>(one), want, capacity);
            break;
        }
    }

    // Whatever digits follow: a width or precision past any buffer is cut at its end.
    std::string wild = "%";
    for (size_t n = in.Byte() % 24; n > 0; --n) wild += "0123456789.-l"[in.Byte() % 13];
    wild += "dsuxc"[in.Byte() % 5];
    char out[64];
    if (wild.back() == 's') {
        wnsprintf(out, sizeof out, wild.c_str(), "text");
    } else {
        wnsprintf(out, sizeof out, wild.c_str(), 12345LL);
    }
    fuzz::Check(std::strlen(out) < sizeof out, "a wild width ran past the buffer");
    return 0;
}
