// wsprintf: the formatting of Windows wsprintf (%s %c %d %i %u %x %X with an optional l,
// width, precision, "-" and "0"), plus our %lld / %llu. The host formats every output line
// with it, so it writes straight into the caller's buffer and stops once that is full.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/api/user.h"

namespace {

// Bounded output: keeps one byte for the NUL, drops what does not fit.
class Output {
public:
    Output(char* out, size_t capacity) : begin_(out), next_(out), last_(out + capacity - 1) {}

    bool Full() const { return next_ == last_; }
    void Put(char c) {
        if (next_ != last_) *next_++ = c;
    }
    void Put(std::string_view text) {
        const size_t room = static_cast<size_t>(last_ - next_);
        const size_t count = text.size() < room ? text.size() : room;
        if (count == 0) return;  // an empty text may have no bytes at all (nullptr)
        std::memcpy(next_, text.data(), count);
        next_ += count;
    }
    void Repeat(char c, size_t count) {
        const size_t room = static_cast<size_t>(last_ - next_);
        if (count > room) count = room;
        std::memset(next_, c, count);
        next_ += count;
    }
    size_t Finish() {
        *next_ = '\0';
        return static_cast<size_t>(next_ - begin_);
    }

private:
    char* begin_;
    char* next_;
    char* last_;  // where the NUL goes when the buffer is full
};

struct Spec {
    bool left = false;
    bool zero = false;
    size_t width = 0;
    int precision = -1;  // -1: none given
    int longs = 0;       // how many 'l'
};

// Parses flags, width, precision and size after a '%'; `format` ends on the conversion.
Spec ParseSpec(const char*& format) {
    Spec spec;
    for (;; ++format) {
        if (*format == '-') {
            spec.left = true;
        } else if (*format == '0') {
            spec.zero = true;
        } else {
            break;
        }
    }
    // Both stop growing far past any buffer, so that no run of digits overflows them.
    constexpr size_t kLargest = 100000000;
    for (; *format >= '0' && *format <= '9'; ++format)
        if (spec.width < kLargest)
            spec.width = spec.width * 10 + static_cast<size_t>(*format - '0');
    if (*format == '.') {
        spec.precision = 0;
        for (++format; *format >= '0' && *format <= '9'; ++format)
            if (spec.precision < static_cast<int>(kLargest))
                spec.precision = spec.precision * 10 + (*format - '0');
    }
    for (; *format == 'l' && spec.longs < 2; ++format) ++spec.longs;
    return spec;
}

void PutPadded(Output& out, const Spec& spec, std::string_view text) {
    const size_t pad = spec.width > text.size() ? spec.width - text.size() : 0;
    if (!spec.left) out.Repeat(' ', pad);
    out.Put(text);
    if (spec.left) out.Repeat(' ', pad);
}

// Digits of `value` in base 10 or 16, written backwards from `end`; returns the start.
char* Digits(uint64_t value, unsigned base, bool upper, char* end) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

void PutNumber(Output& out, const Spec& spec, bool negative, uint64_t magnitude, unsigned base,
               bool upper) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* digits = Digits(magnitude, base, upper, end);
    std::string_view body(digits, static_cast<size_t>(end - digits));
    if (spec.precision == 0 && magnitude == 0) body = {};  // "%.0d" of 0 prints nothing

    const size_t precision_zeros = spec.precision > static_cast<int>(body.size())
                                       ? static_cast<size_t>(spec.precision) - body.size()
                                       : 0;
    const size_t length = (negative ? 1 : 0) + precision_zeros + body.size();
    const size_t pad = spec.width > length ? spec.width - length : 0;
    // The "0" flag pads between the sign and the digits; with a precision it does not apply.
    const bool zero_pad = spec.zero && !spec.left && spec.precision < 0;

    if (!spec.left && !zero_pad) out.Repeat(' ', pad);
    if (negative) out.Put('-');
    if (zero_pad) out.Repeat('0', pad);
    out.Repeat('0', precision_zeros);
    out.Put(body);
    if (spec.left) out.Repeat(' ', pad);
}

void PutSigned(Output& out, const Spec& spec, int64_t value) {
    const bool negative = value < 0;
    const uint64_t magnitude =
        negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    PutNumber(out, spec, negative, magnitude, 10, false);
}

// The value of a %d / %i argument at its width: 16 bits, 32 with one l, 64 with two.
int64_t SignedArgument(const Spec& spec, va_list& args) {
    if (spec.longs == 2) return va_arg(args, long long);
    const int value = va_arg(args, int);
    return spec.longs == 1 ? static_cast<int64_t>(static_cast<int32_t>(value))
                           : static_cast<int64_t>(static_cast<int16_t>(value));
}

uint64_t UnsignedArgument(const Spec& spec, va_list& args) {
    if (spec.longs == 2) return va_arg(args, unsigned long long);
    const unsigned value = va_arg(args, unsigned);
    return spec.longs == 1 ? static_cast<uint64_t>(static_cast<uint32_t>(value))
                           : static_cast<uint64_t>(static_cast<uint16_t>(value));
}

void PutString(Output& out, const Spec& spec, const char* text) {
    if (text == nullptr) text = "(null)";
    const size_t length =
        spec.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(spec.precision));
    PutPadded(out, spec, std::string_view(text, length));
}

// One conversion; `format` points at its character and is left after it.
void Convert(Output& out, const char*& format, va_list& args) {
    const Spec spec = ParseSpec(format);
    const char conversion = *format;
    if (conversion == '\0') return;  // a lone '%' at the end prints nothing
    ++format;
    switch (conversion) {
        case 'd':
        case 'i':
            PutSigned(out, spec, SignedArgument(spec, args));
            break;
        case 'u':
            PutNumber(out, spec, false, UnsignedArgument(spec, args), 10, false);
            break;
        case 'x':
        case 'X':
            PutNumber(out, spec, false, UnsignedArgument(spec, args), 16, conversion == 'X');
            break;
        case 's':
            PutString(out, spec, va_arg(args, const char*));
            break;
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            PutPadded(out, spec, std::string_view(&c, 1));
            break;
        }
        default:  // "%%" and any conversion we do not know print the character itself
            out.Put(conversion);
            break;
    }
}

}  // namespace

extern "C" {

/* wvnsprintf (USER.421 wvsprintf, with the buffer size) */
int16_t wvnsprintf(LPSTR out, size_t capacity, LPCSTR format, va_list args) {
    if (out == nullptr || capacity == 0) return 0;
    Output output(out, capacity);
    va_list rest;
    va_copy(rest, args);
    while (format != nullptr && *format != '\0' && !output.Full()) {
        const char* percent = std::strchr(format, '%');
        if (percent == nullptr) {
            output.Put(format);
            break;
        }
        output.Put(std::string_view(format, static_cast<size_t>(percent - format)));
        format = percent + 1;
        Convert(output, format, rest);
    }
    va_end(rest);
    const size_t written = output.Finish();
    return static_cast<int16_t>(written < INT16_MAX ? written : INT16_MAX);
}

/* wnsprintf (USER.420 wsprintf, with the buffer size) */
int16_t wnsprintf(LPSTR out, size_t capacity, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int16_t written = wvnsprintf(out, capacity, format, args);
    va_end(args);
    return written;
}

}  // extern "C"
