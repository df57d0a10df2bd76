// The resource script of a command module, <name>.rc: its dialog templates and their name
// table, read and compiled to the packed layout of platform/loader/resource_note.h. Header-only,
// so that rcgen and the unit tests share one copy without a library between them.
//
// The language, a small subset in the manner of a Windows resource script:
//   script    := { dialog | nametable }
//   dialog    := ID DIALOG x, y, cx, cy  STYLE flags  CAPTION "text"  BEGIN {control} END
//                (STYLE and CAPTION once each, in either order)
//   control   := LTEXT | CTEXT | PUSHBUTTON  "text", id, x, y, cx, cy
//              | CONTROL "text", id, "Button" | "Static", flags, x, y, cx, cy
//   nametable := NAMETABLE BEGIN { "NAME", DIALOG, ID } END
//   flags     := number or style name, joined with |
// Numbers are decimal (a leading - allowed) or 0x hexadecimal. In a text, "" stands for
// one double quote; texts are ASCII. // starts a comment to the end of the line.
// LTEXT is WS_CHILD | WS_VISIBLE | SS_LEFT, CTEXT the same with SS_CENTER, PUSHBUTTON
// WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON; CONTROL takes its style as written.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/loader/resource_note.h"

namespace ombrel::rc {

// One control of a dialog as ReadControl fills it, with the keyword shorthands already resolved
// into class and style. The id runs from -1 to INT16_MAX; -1 is written by DialogBytes as the word
// 0xFFFF.
struct Control {
    uint8_t control_class = kControlClassStatic;
    int16_t id = -1;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    std::string text;
};

// A dialog in script order of its controls. The parser keeps id from 1 up to just below
// kIntegerIdFlag, distinct within the script, and holds controls to 255, because DialogBytes
// stores their count in one byte.
struct Dialog {
    uint16_t id = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    std::string caption;
    std::vector<Control> controls;
};

// An entry of the name table. The parser leaves type at its default, since the grammar only lets a
// name refer to a DIALOG.
struct Name {
    std::string name;
    uint16_t type = kResourceTypeDialog;
    uint16_t id = 0;  // without the high bit
    // Kept because CheckNames runs after the last token has been read, when the parser's own
    // position no longer points at the entry.
    int line = 0;     // where the script gives it
};

struct Script {
    std::vector<Dialog> dialogs;
    std::vector<Name> names;
};

struct ScriptError {
    int line = 0;
    std::string what;
};

namespace detail {

// These four are named apart from the table below because ReadControl also builds the styles of
// LTEXT, CTEXT and PUSHBUTTON from them.
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsTabStop = 0x00010000;
inline constexpr uint32_t kSsCenter = 0x00000001;

struct StyleName {
    std::string_view name;
    uint32_t value;
};
// Names are matched exactly as spelled here, unlike keywords, which may be in any case. A style
// missing from this table can still be written as a number. The zero entries add no bits and
// merely let a script spell out the default.
inline constexpr StyleName kStyleNames[] = {
    {"WS_POPUP", 0x80000000},   {"WS_CHILD", kWsChild},      {"WS_VISIBLE", kWsVisible},
    {"WS_CAPTION", 0x00C00000}, {"WS_SYSMENU", 0x00080000},  {"WS_TABSTOP", kWsTabStop},
    {"DS_MODALFRAME", 0x0080},  {"SS_LEFT", 0x0000},         {"SS_CENTER", kSsCenter},
    {"BS_PUSHBUTTON", 0x0000},  {"BS_AUTOCHECKBOX", 0x0003},
};

// kWord covers keywords, style names and numbers alike; the parser decides from context which one
// it needs. kEnd closes the list, so the parser can always look at a current token.
enum class TokenKind { kWord, kText, kComma, kBar, kEnd };

struct Token {
    TokenKind kind = TokenKind::kEnd;
    std::string value;  // the word, or the text with its quotes resolved
    int line = 0;
};

inline std::string Upper(std::string_view text) {
    std::string upper(text);
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
    // which a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Splits the script into tokens; a text that does not end on its line is an error.
inline std::variant<std::vector<Token>, ScriptError> Tokenize(std::string_view source) {
    std::vector<Token> tokens;
    int line = 1;
    // Texts are ASCII, so that no encoding has to be guessed.
    for (const char c : source) {
        // This pass covers the whole source, comments included, so a non-ASCII letter in a comment
        // is refused too.
        if (static_cast<unsigned char>(c) >= 0x80)
            return ScriptError{line, "only ASCII characters are allowed"};
        if (c == '\n') ++line;
    }
    // The check above advanced the counter to the last line, so it starts over for the real scan.
    line = 1;
    size_t i = 0;
    // The minus sign counts as a word character so that -1 arrives as a single token. As a result
    // 10-5 is also one word, which ParseNumber then rejects.
    auto is_word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    };
    while (i < source.size()) {
        const char c = source[i];
        // The comment branch below stops in front of its newline and leaves it to this branch, so
        // that the line count stays right.
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (source.substr(i, 2) == "//") {
            while (i < source.size() && source[i] != '\n') ++i;
        } else if (c == ',' || c == '|') {
            tokens.push_back(
                {c == ',' ? TokenKind::kComma : TokenKind::kBar, std::string(1, c), line});
            ++i;
        } else if (c == '"') {
            std::string text;
            ++i;
            // Copies up to the closing quote. For "a""b" the loop takes a, sees two quotes and
            // keeps one, takes b, then stops at the last quote, giving a"b. An empty text stops at
            // once.
            while (true) {
                if (i >= source.size() || source[i] == '\n')
                    return ScriptError{line, "a text without its closing quote"};
                // The note ends each text at a NUL: one inside would cut the text there
                // and shift every field after it.
                if (source[i] == '\0') return ScriptError{line, "a NUL in a text"};
                if (source[i] == '"') {
                    if (source.substr(i, 2) != "\"\"") break;
                    // Skips the first quote of the pair; the append below then adds the second.
                    ++i;  // "" is one quote
                }
                text += source[i++];
            }
            ++i;
            tokens.push_back({TokenKind::kText, std::move(text), line});
        } else if (is_word_char(c)) {
            const size_t start = i;
            while (i < source.size() && is_word_char(source[i])) ++i;
            tokens.push_back(
                {TokenKind::kWord, std::string(source.substr(start, i - start)), line});
        } else {
            return ScriptError{line, std::string("unexpected character '") + c + "'"};
        }
    }
    // The end token carries the last line number, so an error about a script that breaks off early
    // still points somewhere useful.
    tokens.push_back({TokenKind::kEnd, {}, line});
    return tokens;
}

// Reads an optional minus, then decimal or 0x hexadecimal digits; the whole word must be used up.
// For -0x10 the sign and prefix are removed and 1 * 16 + 0 gives 16, returned as -16. A lone minus
// leaves nothing and fails, and a bare 0x is too short for the prefix test and fails on its x.
inline std::optional<int64_t> ParseNumber(std::string_view word) {
    bool negative = false;
    if (!word.empty() && word[0] == '-') {
        negative = true;
        word.remove_prefix(1);
    }
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    // Ten digits, leading zeros included, are the limit. Even ten hexadecimal digits stay below
    // 2^40, so the sum cannot overflow int64_t; the caller checks the real range.
    if (word.empty() || word.size() > 10) return std::nullopt;
    int64_t value = 0;
    for (const char c : word) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * base + digit;
    }
    return negative ? -value : value;
}

// A recursive-descent reader over the tokens; the first error stops it.
class Parser {
public:
    // The list must end with a kEnd token, as Tokenize guarantees, because Peek indexes it without
    // a bounds check.
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::variant<Script, ScriptError> Run() {
        Script script;
        // The error test is needed to end the loop: after a failure the helpers no longer consume
        // tokens, so kEnd would never be reached.
        while (Peek().kind != TokenKind::kEnd && !error_) {
            if (AtWord("NAMETABLE")) {
                ReadNameTable(script);
            } else {
                // Anything but NAMETABLE is taken for a dialog, so a stray word here is reported
                // as a missing number for the dialog id.
                ReadDialog(script);
            }
        }
        // Done after all blocks are read, so a NAMETABLE may stand before the dialogs it refers
        // to.
        if (!error_) CheckNames(script);
        if (error_) return *error_;
        return script;
    }

private:
    const Token& Peek() const { return tokens_[position_]; }
    bool AtWord(std::string_view keyword) const {
        return Peek().kind == TokenKind::kWord && Upper(Peek().value) == keyword;
    }
    const Token& Next() {
        const Token& token = tokens_[position_];
        // The end token is never passed, which keeps position_ inside the list however often this
        // is called. The returned reference stays valid because the list does not change after
        // construction.
        if (token.kind != TokenKind::kEnd) ++position_;
        return token;
    }

    void Fail(std::string what) { FailAt(Peek().line, std::move(what)); }
    void FailAt(int line, std::string what) {
        // Only the first error is kept. The reading helpers return a dummy value once it is set,
        // so callers can run through a whole production without testing each step; Run then
        // discards the partial script.
        if (!error_) error_ = ScriptError{line, std::move(what)};
    }

    bool Keyword(std::string_view keyword) {
        if (error_) return false;
        if (AtWord(keyword)) {
            Next();
            return true;
        }
        Fail("expected " + std::string(keyword));
        return false;
    }

    void Comma() {
        if (error_) return;
        if (Next().kind != TokenKind::kComma) Fail("expected a comma");
    }

    std::string Text() {
        if (error_) return {};
        if (Peek().kind != TokenKind::kText) {
            Fail("expected a quoted text");
            return {};
        }
        return Next().value;
    }

    // Both bounds are inclusive. The word is consumed only after it has passed the range check, so
    // that the messages can still quote it and use its line.
    int64_t Number(int64_t low, int64_t high, std::string_view what) {
        if (error_) return 0;
        const auto value =
            Peek().kind == TokenKind::kWord ? ParseNumber(Peek().value) : std::nullopt;
        if (!value) {
            Fail("expected a number for the " + std::string(what));
            return 0;
        }
        if (*value < low || *value > high) {
            Fail("the " + std::string(what) + " " + Peek().value + " is out of range");
            return 0;
        }
        Next();
        return *value;
    }

    int16_t Coordinate(std::string_view what) {
        // The bounds make the narrowing cast lossless.
        return static_cast<int16_t>(Number(INT16_MIN, INT16_MAX, what));
    }

    // Tries the style names first, then a number from 0 to UINT32_MAX; a negative number is
    // refused instead of wrapping around.
    static std::optional<uint32_t> StyleTerm(const Token& token) {
        if (token.kind != TokenKind::kWord) return std::nullopt;
        for (const StyleName& style : kStyleNames)
            if (style.name == token.value) return style.value;
        const auto number = ParseNumber(token.value);
        if (!number.has_value() || number.value() < 0 || number.value() > UINT32_MAX)
            return std::nullopt;
        return static_cast<uint32_t>(number.value());
    }

    // Combines terms for as long as a bar follows, so a trailing bar demands another term.
    // WS_CHILD | WS_VISIBLE | 3 gives 0x50000003. The token after the last term, such as a comma,
    // is left for the caller.
    uint32_t Flags() {
        uint32_t flags = 0;
        while (!error_) {
            const auto term = StyleTerm(Peek());
            if (!term) {
                Fail("expected a style, not '" + Peek().value + "'");
                return 0;
            }
            flags |= *term;
            Next();
            if (Peek().kind != TokenKind::kBar) break;
            Next();
        }
        return flags;
    }

    // x, y, cx, cy after a comma-separated head.
    void Rectangle(int16_t& x, int16_t& y, int16_t& cx, int16_t& cy) {
        x = Coordinate("x");
        Comma();
        y = Coordinate("y");
        Comma();
        cx = Coordinate("width");
        Comma();
        cy = Coordinate("height");
    }

    void ReadDialog(Script& script) {
        // Remembered for the two checks made after END, so that they report where the dialog
        // begins.
        const int line = Peek().line;
        Dialog dialog;
        // Starting at 1 and stopping below kIntegerIdFlag leaves the flag clear, so NameTableBytes
        // can add it without changing the number.
        dialog.id = static_cast<uint16_t>(Number(1, kIntegerIdFlag - 1, "dialog id"));
        Keyword("DIALOG");
        Rectangle(dialog.x, dialog.y, dialog.cx, dialog.cy);
        bool has_style = false, has_caption = false;
        // A repeated STYLE or CAPTION fails its has_ test and falls through to the error branch.
        while (!error_ && !AtWord("BEGIN")) {
            if (AtWord("STYLE") && !has_style) {
                Next();
                dialog.style = Flags();
                has_style = true;
            } else if (AtWord("CAPTION") && !has_caption) {
                Next();
                dialog.caption = Text();
                has_caption = true;
            } else {
                Fail("expected STYLE, CAPTION or BEGIN, once each");
            }
        }
        if (!error_ && (!has_style || !has_caption)) Fail("a dialog needs a STYLE and a CAPTION");
        Keyword("BEGIN");
        while (!error_ && !AtWord("END")) dialog.controls.push_back(ReadControl());
        Keyword("END");
        // A dialog with an error in it is not added to the script.
        if (error_) return;
        if (dialog.controls.size() > UINT8_MAX) return FailAt(line, "more than 255 controls");
        const auto same = [&](const Dialog& d) { return d.id == dialog.id; };
        if (std::any_of(script.dialogs.begin(), script.dialogs.end(), same))
            return FailAt(line, "dialog " + std::to_string(dialog.id) + " is defined twice");
        script.dialogs.push_back(std::move(dialog));
    }

    Control ReadControl() {
        Control control;
        const std::string keyword = Peek().kind == TokenKind::kWord ? Upper(Peek().value) : "";
        if (keyword != "LTEXT" && keyword != "CTEXT" && keyword != "PUSHBUTTON" &&
            keyword != "CONTROL") {
            Fail("expected LTEXT, CTEXT, PUSHBUTTON, CONTROL or END, not '" + Peek().value + "'");
            return control;
        }
        Next();
        control.text = Text();
        Comma();
        control.id = static_cast<int16_t>(Number(-1, INT16_MAX, "control id"));
        Comma();
        if (keyword == "CONTROL") {
            const std::string control_class = Upper(Text());
            if (control_class == "BUTTON") {
                control.control_class = kControlClassButton;
            } else if (control_class == "STATIC") {
                control.control_class = kControlClassStatic;
            } else if (!error_) {
                Fail("the control class is Button or Static");
            }
            Comma();
            control.style = Flags();
            Comma();
        } else if (keyword == "PUSHBUTTON") {
            control.control_class = kControlClassButton;
            // No button style is added, as BS_PUSHBUTTON is zero; the result is 0x50010000.
            control.style = kWsChild | kWsVisible | kWsTabStop;
        } else {
            control.control_class = kControlClassStatic;
            control.style = kWsChild | kWsVisible | (keyword == "CTEXT" ? kSsCenter : 0);
        }
        Rectangle(control.x, control.y, control.cx, control.cy);
        return control;
    }

    void ReadNameTable(Script& script) {
        Next();  // NAMETABLE
        if (!script.names.empty()) return Fail("a second NAMETABLE");
        Keyword("BEGIN");
        while (!error_ && !AtWord("END")) {
            Name name;
            name.line = Peek().line;
            name.name = Text();
            Comma();
            Keyword("DIALOG");
            Comma();
            name.id = static_cast<uint16_t>(Number(1, kIntegerIdFlag - 1, "dialog id"));
            if (!error_ && name.name.empty()) FailAt(name.line, "an empty resource name");
            // After an error this may be a half-filled entry, which does no harm because Run
            // returns the error in place of the script.
            script.names.push_back(std::move(name));
        }
        Keyword("END");
    }

    // Every name is used once (names are looked up without regard to case) and names a
    // dialog the script defines.
    void CheckNames(const Script& script) {
        for (size_t i = 0; i < script.names.size() && !error_; ++i) {
            const Name& name = script.names[i];
            // Compares with earlier entries only, so the error lands on the second use: Main
            // followed by MAIN is reported at MAIN. Two different names may share one dialog.
            for (size_t j = 0; j < i; ++j)
                if (Upper(script.names[j].name) == Upper(name.name))
                    return FailAt(name.line, "the name " + name.name + " is used twice");
            const auto defined = [&](const Dialog& d) { return d.id == name.id; };
            if (std::none_of(script.dialogs.begin(), script.dialogs.end(), defined))
                return FailAt(name.line, "the name " + name.name + " refers to dialog " +
                                             std::to_string(name.id) + ", which is not defined");
        }
    }

    std::vector<Token> tokens_;
    size_t position_ = 0;
    std::optional<ScriptError> error_;
};

inline void AppendByte(std::vector<uint8_t>& out, uint8_t value) {
    out.push_back(value);
}

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
inline void AppendWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low word first, so together with AppendWord the value is little-endian throughout: 0x50010000
// becomes 00 00 01 50.
inline void AppendLong(std::vector<uint8_t>& out, uint32_t value) {
    AppendWord(out, static_cast<uint16_t>(value & 0xFFFF));
    AppendWord(out, static_cast<uint16_t>(value >> 16));
}

// The NUL is the only mark of the text's end, which is why Tokenize refuses a NUL inside a text.
inline void AppendText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

}  // namespace detail

// A tokenizer error is returned before any parsing. The tokens own copies of their text, so the
// result does not depend on source staying alive.
inline std::variant<Script, ScriptError> ParseScript(std::string_view source) {
    auto tokens = detail::Tokenize(source);
    if (auto* error = std::get_if<ScriptError>(&tokens)) return *error;
    return detail::Parser(std::move(std::get<std::vector<detail::Token>>(tokens))).Run();
}

// The length counts its own two bytes, so MAIN gives 7 + 4 + 1 = 12. A name too long for the
// 16-bit length also pushes the table past UINT16_MAX bytes, and NoteDescriptor then rejects it.
inline std::vector<uint8_t> NameTableBytes(const std::vector<Name>& names) {
    std::vector<uint8_t> out;
    for (const Name& name : names) {
        // length, type, id, empty type name, the name and its NUL
        const auto length = static_cast<uint16_t>(2 + 2 + 2 + 1 + name.name.size() + 1);
        detail::AppendWord(out, length);
        detail::AppendWord(out, name.type);
        detail::AppendWord(out, static_cast<uint16_t>(name.id | kIntegerIdFlag));
        detail::AppendText(out, "");
        detail::AppendText(out, name.name);
    }
    // A zero length ends the table; it cannot be mistaken for an entry, whose length is at least
    // 8.
    detail::AppendWord(out, 0);
    return out;
}

// Fields follow one another without padding, so their order and widths are the format. A dialog
// takes 15 bytes plus its caption and NUL, each control 15 plus its text and NUL: caption Hi with
// one control OK makes 18 + 18 = 36 bytes.
inline std::vector<uint8_t> DialogBytes(const Dialog& dialog) {
    std::vector<uint8_t> out;
    detail::AppendLong(out, dialog.style);
    detail::AppendByte(out, static_cast<uint8_t>(dialog.controls.size()));
    for (const int16_t value : {dialog.x, dialog.y, dialog.cx, dialog.cy})
        detail::AppendWord(out, static_cast<uint16_t>(value));
    detail::AppendText(out, "");  // no menu
    detail::AppendText(out, "");  // the system's dialog class
    detail::AppendText(out, dialog.caption);
    for (const Control& control : dialog.controls) {
        for (const int16_t value : {control.x, control.y, control.cx, control.cy, control.id})
            detail::AppendWord(out, static_cast<uint16_t>(value));
        detail::AppendLong(out, control.style);
        detail::AppendByte(out, control.control_class);
        detail::AppendText(out, control.text);
    }
    return out;
}

// The note descriptor: every dialog, then the name table when the script has one.
// std::nullopt when a resource does not fit its 16-bit size.
inline std::optional<std::vector<uint8_t>> NoteDescriptor(const Script& script) {
    std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>>> resources;
    for (const Dialog& dialog : script.dialogs)
        resources.push_back({{kResourceTypeDialog, dialog.id}, DialogBytes(dialog)});
    // A script without names gets no name table at all, not an empty one.
    if (!script.names.empty())
        resources.push_back({{kResourceTypeNameTable, kNameTableId}, NameTableBytes(script.names)});

    std::vector<uint8_t> out;
    detail::AppendWord(out, kResourceNoteVersion);
    // The count fits its word because dialog ids are distinct and below kIntegerIdFlag, and at
    // most one name table joins them.
    detail::AppendWord(out, static_cast<uint16_t>(resources.size()));
    for (const auto& [key, bytes] : resources) {
        // Exactly UINT16_MAX bytes still fit. The limit applies to each resource, not to the sum:
        // a single 36-byte dialog gives a descriptor of 4 + 6 + 36 = 46 bytes.
        if (bytes.size() > UINT16_MAX) return std::nullopt;
        detail::AppendWord(out, key.first);
        detail::AppendWord(out, key.second);
        detail::AppendWord(out, static_cast<uint16_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

}  // namespace ombrel::rc
