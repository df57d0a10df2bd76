// The buffered console: module output in Windows-1252 goes to one file descriptor in the
// terminal's encoding, through a 64 KiB buffer, so a command that sends millions of small
// texts costs a system call per 64 KiB and not per text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shell/charset.h"

namespace ombrel::shell {

class Console {
public:
    static constexpr size_t kBufferSize = 128 * 1024;
    static constexpr size_t kTabStop = 8;

    // `expand_tabs`: a terminal shows tabs at its own stops, so they are expanded to
    // 8-column stops there; a pipe or a file gets them as they are. `pass_utf8`: a
    // well-formed UTF-8 sequence of a character Windows-1252 lacks is what the decoding of
    // text files left as it was, and goes out unchanged (the table must be UTF-8's).
    Console(int fd, bool expand_tabs, const ByteTable& table, bool pass_utf8 = false);
    ~Console();  // flushes
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Appends the text unchanged (converted, tabs expanded when asked); no line break added.
    void Write(std::string_view windows_text);
    // Bytes already in the terminal's encoding (host names), as they are.
    void WriteTerminal(std::string_view bytes);
    void Flush();

    // Whether the last text written ended its line (or nothing was written yet).
    bool AtLineStart() const { return at_line_start_; }
    // 0, or the errno of the first write that failed; what failed is lost, and nothing
    // more is written.
    int error() const { return error_; }

private:
    void WriteText(std::string_view windows_text);
    [[gnu::noinline]] void WriteAfterPending(std::string_view windows_text);
    void WriteConverted(std::string_view windows_text);
    void WriteExpanded(std::string_view windows_text);
    void FlushBuffer();
    void Append(std::string_view bytes);
    [[gnu::noinline]] void AppendAcrossFlushes(std::string_view bytes);
    void AppendSpaces(size_t count);
    void TrackColumn(std::string_view plain_ascii);

    int fd_;
    bool expand_tabs_;
    const ByteTable& table_;
    bool pass_utf8_;
    std::string pending_;  // the first bytes of a UTF-8 sequence the next text may complete
    bool at_line_start_ = true;
    int error_ = 0;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    size_t column_ = 0;  // only kept while expanding tabs
};

}  // namespace ombrel::shell
