// The --trace event log: one JSON object per line for every event that crosses the module
// boundary, written as it happens so that a run that dies leaves everything up to its end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/charset.h"

namespace ombrel::shell {

// One control of a dialog template, as the dialog event lists it. Texts in Windows-1252.
struct TraceControl {
    std::string_view kind;  // "button", "static", ...
    int16_t id = 0;
    int16_t x = 0;
    int16_t y = 0;
    int16_t cx = 0;
    int16_t cy = 0;
    std::string_view text;
    uint32_t style = 0;
};

class Trace {
public:
    Trace() = default;  // off: every event is dropped
    // Writes to `fd`, which it closes at the end when `owns_fd`. Texts given to the events
    // are in Windows-1252 and come out decoded through `utf8` (a table for UTF-8).
    Trace(int fd, bool owns_fd, const ByteTable& utf8);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    bool enabled() const { return fd_ >= 0; }

    void Load(std::string_view module, int16_t result);
    void Call(std::string_view module, std::span<const std::string> argv);
    void Print(std::string_view text);
    void GetColumns(int16_t result);
    void MessageBox(std::string_view text, std::string_view caption, uint32_t style,
                    int16_t result);
    void Yield();
    void Return(std::string_view module, int16_t result);
    void Dialog(std::string_view module, std::string_view template_name, std::string_view caption,
                std::span<const TraceControl> controls);
    void DialogMessage(uint32_t message, uint32_t wparam, int32_t result);
    void DialogEnd(int16_t result, int16_t returned);
    void Unload(std::string_view module, int16_t result);
    void Cancel(std::string_view signal);  // "SIGINT", "SIGHUP", "SIGTERM"

private:
    // Builders of the line in `line_`, which is reused so that an event costs no
    // allocation once the line has grown to its size.
    void Begin(std::string_view event);
    void Name(std::string_view name);
    void Text(std::string_view name, std::string_view windows_text);
    void Number(std::string_view name, int64_t value);
    void String(std::string_view windows_text);
    void End();

    int fd_ = -1;
    bool owns_fd_ = false;
    const ByteTable* utf8_ = nullptr;
    std::string line_;
};

}  // namespace ombrel::shell
