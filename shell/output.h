// The buffered console: module output in Windows-1252 goes to one file descriptor in the
// terminal's encoding, through a 96 KiB buffer, so a command that sends millions of small
// texts costs a system call per 96 KiB and not per text; into a file or a pipe those
// calls can be made by a second thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/charset.h"
#include "shell/output_writer.h"

namespace ombrel::shell {

// A NUL-terminated text as a module sends it: its length and whether every byte is
// ASCII, found in one pass.
struct ScannedText {
    std::string_view text;
    bool ascii;
};
ScannedText ScanText(const char* text);

class Console {
public:
    static constexpr size_t kBufferSize = 96 * 1024;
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
    // The same, for a text whose ASCII check is done. An ASCII text that fits the buffer
    // goes straight in: the hot path of a command that prints a large file.
    void Write(const ScannedText& scanned) {
        const std::string_view text = scanned.text;
        if (scanned.ascii && !expand_tabs_ && !text.empty() && text.size() <= kBufferSize - used_ &&
            pending_.empty()) {
            std::memcpy(buffer_.get() + used_, text.data(), text.size());
            used_ += text.size();
            at_line_start_ = text.back() == '\n';
            return;
        }
        WriteScanned(scanned);
    }
    // A module's NUL-terminated text: scanned and, when it is ASCII and its buffer
    // aligned (a module's piece buffer on its stack is), copied in the same pass. The
    // piece was stored a moment ago in aligned 16-byte blocks, and loads of exactly
    // those blocks are answered from the stores at once, where a second pass over it
    // (a memcpy of wider or shifted loads) waits for them to reach the cache. Gives the
    // text, for the trace.
    std::string_view WriteModuleText(const char* text);
    // Bytes already in the terminal's encoding (host names), as they are.
    void WriteTerminal(std::string_view bytes);
    // A terminal's control sequence that leaves the cursor at the start of a line (the
    // screen cleared), as it is.
    void WriteScreenControl(std::string_view sequence);
    // Writes out everything written so far; with a writer thread, returns once it has.
    void Flush();
    // For a file or a pipe: full buffers are written by a second thread, with
    // kWriterBuffers buffers in turn; off again (the default), every write is made at
    // once. Either way it flushes first. Stays off when no thread can be made.
    void SetWriterThread(bool on);
    // The writer sleeps until kWriterWakeBatch buffers are queued, and the others are
    // filled meanwhile. Few buffers in all: the ones in turn stay in the caches.
    static constexpr size_t kWriterBuffers = 4;
    static constexpr size_t kWriterWakeBatch = 2;

    // Whether the last text written ended its line (or nothing was written yet).
    bool AtLineStart() const { return at_line_start_; }
    // 0, or the errno of the first write that failed; what failed is lost, and nothing
    // more is written.
    // With a writer thread, a failed write is known here at the next full buffer or
    // flush.
    int error() const { return error_; }
    // Hears the errno of the first write that failed, once, when the console learns of it.
    void OnError(std::function<void(int error)> observer) { on_error_ = std::move(observer); }

private:
    void NoteError(int error);
    void WriteScanned(const ScannedText& scanned);
    void WriteText(std::string_view windows_text, bool known_ascii);
    [[gnu::noinline]] void WriteAfterPending(std::string_view windows_text);
    void WriteConverted(std::string_view windows_text, bool known_ascii);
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
    std::function<void(int)> on_error_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    size_t column_ = 0;                     // only kept while expanding tabs
    std::unique_ptr<OutputWriter> writer_;  // declared last: it ends before the buffer goes
};

}  // namespace ombrel::shell
