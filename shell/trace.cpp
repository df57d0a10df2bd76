// The JSON Lines writer of the trace: fields in a fixed order, Windows-1252 decoded to UTF-8.
#include "shell/trace.h"

#include <unistd.h>

#include <charconv>

#include "shell/write_all.h"

namespace ombrel::shell {

// Each event method builds one JSON object in line_ and hands it to the descriptor as one line.
// Begin empties line_ and writes the event name, the field builders append to it, and End closes
// the object and writes it out. All events share line_, so one must reach End before another calls
// Begin. Each event method returns at once while fd_ is negative, which also keeps a default-made
// Trace from reaching its null utf8_. The table is held by pointer and must outlive the Trace.
Trace::Trace(int fd, bool owns_fd, const ByteTable& utf8)
    : fd_(fd), owns_fd_(owns_fd), utf8_(&utf8) {}

Trace::~Trace() {
    // A descriptor that was only lent stays open for its owner.
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

void Trace::Load(std::string_view module, int16_t result) {
    if (!enabled()) return;
    Begin("load");
    Text("module", module);
    Number("result", result);
    End();
}

void Trace::Call(std::string_view module, std::span<const std::string> argv) {
    if (!enabled()) return;
    Begin("call");
    Text("module", module);
    // Only the key is written here, since the array is put together by hand; an empty argv gives
    // "argv":[].
    Name("argv");
    line_ += '[';
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line_ += ',';
        String(argv[i]);
    }
    line_ += ']';
    End();
}

void Trace::Print(std::string_view text) {
    if (!enabled()) return;
    Begin("print");
    Text("text", text);
    End();
}

void Trace::GetColumns(int16_t result) {
    if (!enabled()) return;
    Begin("getcolumns");
    Number("result", result);
    End();
}

void Trace::MessageBox(std::string_view text, std::string_view caption, uint32_t style,
                       int16_t result) {
    if (!enabled()) return;
    Begin("messagebox");
    Text("text", text);
    Text("caption", caption);
    Number("style", style);
    Number("result", result);
    End();
}

void Trace::Cancel(std::string_view signal) {
    if (!enabled()) return;
    Begin("cancel");
    Text("signal", signal);
    End();
}

void Trace::Yield() {
    if (!enabled()) return;
    Begin("yield");
    End();
}

void Trace::Return(std::string_view module, int16_t result) {
    if (!enabled()) return;
    Begin("return");
    Text("module", module);
    Number("result", result);
    End();
}

void Trace::Dialog(std::string_view module, std::string_view template_name,
                   std::string_view caption, std::span<const TraceControl> controls) {
    if (!enabled()) return;
    Begin("dialog");
    Text("module", module);
    Text("template", template_name);
    Text("caption", caption);
    Name("controls");
    line_ += '[';
    for (size_t i = 0; i < controls.size(); ++i) {
        const TraceControl& control = controls[i];
        line_ += i > 0 ? ",{" : "{";
        // Name starts every field with a comma, so the object first reads {,"kind":"button" and so
        // on. This is the index just past the brace, where that comma lands.
        const size_t object_start = line_.size();
        Text("kind", control.kind);
        Number("id", control.id);
        Number("x", control.x);
        Number("y", control.y);
        Number("cx", control.cx);
        Number("cy", control.cy);
        Text("text", control.text);
        Number("style", control.style);
        line_.erase(object_start, 1);  // the comma before the object's first field
        line_ += '}';
    }
    line_ += ']';
    End();
}

void Trace::DialogMessage(uint32_t message, uint32_t wparam, int32_t result) {
    if (!enabled()) return;
    Begin("dialogmsg");
    Number("msg", message);
    Number("wparam", wparam);
    Number("result", result);
    End();
}

void Trace::DialogEnd(int16_t result, int16_t returned) {
    if (!enabled()) return;
    Begin("dialogend");
    Number("result", result);
    Number("returned", returned);
    End();
}

void Trace::Unload(std::string_view module, int16_t result) {
    if (!enabled()) return;
    Begin("unload");
    Text("module", module);
    Number("result", result);
    End();
}

// The event name goes in unescaped, so it must be plain text. Since it is the first field, every
// later one can start with a comma.
void Trace::Begin(std::string_view event) {
    line_.clear();
    line_ += "{\"event\":\"";
    line_ += event;
    line_ += '"';
}

// The name is not escaped either; the caller must append exactly one value next.
void Trace::Name(std::string_view name) {
    line_ += ",\"";
    line_ += name;
    line_ += "\":";
}

void Trace::Text(std::string_view name, std::string_view windows_text) {
    Name(name);
    String(windows_text);
}

// 64 bits hold both the signed 16-bit results and the unsigned 32-bit styles: 0x80000000 comes out
// as 2147483648, not as a negative number. The longest value takes 20 characters with its sign, so
// the conversion cannot run out of room.
void Trace::Number(std::string_view name, int64_t value) {
    Name(name);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line_.append(digits, end);
}

void Trace::String(std::string_view windows_text) {
    static constexpr char kHex[] = "0123456789abcdef";
    line_ += '"';
    for (const char c : windows_text) {
        // Where char is signed, byte 0xE9 would be negative: it would pass the test for control
        // characters below and never reach the table. Unsigned, it is 233.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                line_ += "\\\"";
                break;
            case '\\':
                line_ += "\\\\";
                break;
            case '\n':
                line_ += "\\n";
                break;
            case '\t':
                line_ += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    line_ += "\\u00";
                    line_ += kHex[byte >> 4];
                    line_ += kHex[byte & 0xF];
                } else if (byte < 0x80) {
                    line_ += c;
                } else {
                    line_ += (*utf8_)[byte];
                }
        }
    }
    line_ += '"';
}

void Trace::End() {
    // Line breaks inside texts are escaped, so this one alone ends the record and a reader can
    // split the log at line breaks.
    line_ += "}\n";
    // One write per line: the line is on its way before the next event happens.
    WriteAll(fd_, line_.data(), line_.size());
}

}  // namespace ombrel::shell
