// Fuzzes the layer's UTF-8 decoding of text: each sequence against a model of well-formed
// UTF-8 (the code point range its bytes allow), and the decoding of a whole file read
// through a text stream, which must equal decoding the model's way.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/api/dos.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/text/encoding.h"

namespace {

using ombrel::dos::Utf8Sequence;

// The kind of sequence at `text`, by the code points its bytes could still spell.
Utf8Sequence Model(const unsigned char* text, size_t available) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return {Utf8Sequence::Kind::kWhole, 1, lead};
    int length = 0;
    char32_t low = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, low = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, low = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, low = 0x10000;
    } else {
        return {};
    }
    char32_t code = lead & (0x7F >> length);
    int have = 1;
    for (; have < length && static_cast<size_t>(have) < available; ++have) {
        if ((text[have] & 0xC0) != 0x80) return {};
        code = (code << 6) | (text[have] & 0x3F);
    }
    const int missing = length - have;
    const char32_t first = code << (6 * missing);
    const char32_t last = first | ((char32_t{1} << (6 * missing)) - 1);
    // Some completion must give a code point of this length that is not a surrogate.
    const char32_t from = first > low ? first : low;
    const char32_t to = last < 0x10FFFF ? last : 0x10FFFF;
    if (from > to || (from >= 0xD800 && to <= 0xDFFF)) return {};
    if (missing > 0) return {Utf8Sequence::Kind::kIncomplete, 0, 0};
    return {Utf8Sequence::Kind::kWhole, static_cast<uint8_t>(length), code};
}

std::string ModelDecode(std::string_view bytes) {
    std::string out;
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Sequence s = Model(text + i, bytes.size() - i);
        const int16_t byte = s.kind == Utf8Sequence::Kind::kWhole && s.length > 1
                                 ? ombrel::dos::Windows1252ByteOf(s.code)
                                 : -1;
        const size_t length = s.kind == Utf8Sequence::Kind::kWhole ? s.length : 1;
        if (byte >= 0) {
            out += static_cast<char>(byte);
        } else {
            out.append(bytes.substr(i, length));
        }
        i += length;
    }
    return out;
}

const std::string& Drive() {
    static const std::string dir = [] {
        char name[] = "/tmp/fuzz_text_XXXXXX";
        const std::string made = mkdtemp(name);
        if (!ombrel::dos::Mount('C', made)) std::abort();
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < size; ++i) {
        const Utf8Sequence got = ombrel::dos::ReadUtf8Sequence(data + i, size - i);
        const Utf8Sequence want = Model(data + i, size - i);
        fuzz::Check(got.kind == want.kind, "the sequence's kind differs from the model");
        if (got.kind == Utf8Sequence::Kind::kWhole)
            fuzz::Check(got.length == want.length && got.code == want.code,
                        "the sequence's code point differs from the model");
    }

    // The whole file through a text stream. Only where text mode keeps every byte: no CR
    // (CR LF becomes LF), no 0x1A (the end of text), no NUL (the line ends there).
    if (bytes.find_first_of(std::string_view("\r\x1a\0", 3)) != std::string_view::npos) return 0;
    {
        std::ofstream out(Drive() + "/t.txt", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (const auto encoding :
         {ombrel::dos::TextEncoding::kWindows1252, ombrel::dos::TextEncoding::kAuto}) {
        ombrel::dos::SetTextEncoding(encoding);
        DOSFILE* file = _fopen("C:\\T.TXT", "r");
        fuzz::Check(file != nullptr, "the file cannot be opened");
        std::string read;
        char line[64];
        while (_fgets(line, sizeof line, file) != nullptr) read += line;
        _fclose(file);
        const std::string want =
            encoding == ombrel::dos::TextEncoding::kAuto ? ModelDecode(bytes) : std::string(bytes);
        fuzz::Check(read == want, "the text read differs from the model's decoding");
    }
    ombrel::dos::SetTextEncoding(ombrel::dos::TextEncoding::kWindows1252);
    return 0;
}
