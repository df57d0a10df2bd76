// The resource reader behind DialogBox: directory, name table, dialog templates.
#include "platform/user/resources.h"

#include <algorithm>
#include <utility>

#include "platform/loader/resource_note.h"

namespace ombrel::user {
namespace {

// Turns the raw bytes of a module's resource note into a DialogTemplate, given the dialog's name.
// FindDialogTemplate splits the note into resources, looks the name up in the name table among
// them to get an id, then parses the dialog resource with that id. Bytes are taken through a
// bounds-checked Reader, and a failure comes back as std::nullopt with a reason passed up through
// `error`. Resources are views into the caller's note, while the finished template owns copies of
// its strings.
constexpr uint32_t kControlTypeMask = 0x0000000F;
constexpr uint32_t kSsCenter = 0x1;
constexpr uint32_t kBsCheckBox = 0x2;
constexpr uint32_t kBsAutoCheckBox = 0x3;

// Little-endian reads over a byte range; a read past the end fails and stays failed.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<uint8_t> Byte() {
        // offset_ never passes the size, so this subtraction cannot wrap round.
        if (bytes_.size() - offset_ < 1) return std::nullopt;
        return static_cast<uint8_t>(bytes_[offset_++]);
    }

    std::optional<uint16_t> Word() {
        const auto low = Byte();
        const auto high = low ? Byte() : std::nullopt;
        if (!high) return std::nullopt;
        // Low byte first: 0x34 then 0x12 gives 0x1234.
        return static_cast<uint16_t>(*low | (*high << 8));
    }

    std::optional<int16_t> SignedWord() {
        const auto word = Word();
        if (!word) return std::nullopt;
        // Reinterprets the same 16 bits, so 0xFFFF becomes -1, the id of a static text without one
        // of its own.
        return static_cast<int16_t>(*word);
    }

    std::optional<uint32_t> Long() {
        const auto low = Word();
        const auto high = low ? Word() : std::nullopt;
        if (!high) return std::nullopt;
        // The high word is widened before the shift: as a promoted int, a word of 0x8000 or more
        // would be shifted into the sign bit.
        return static_cast<uint32_t>(*low | (uint32_t{*high} << 16));
    }

    // Reads up to the next NUL and steps past it; the view leaves the NUL out. An empty string is
    // a success with an empty view, distinct from std::nullopt, which means no NUL was left.
    std::optional<std::string_view> Text() {
        const size_t nul = bytes_.find('\0', offset_);
        if (nul == std::string_view::npos) return std::nullopt;
        const std::string_view text = bytes_.substr(offset_, nul - offset_);
        offset_ = nul + 1;
        return text;
    }

    // A size of 0 succeeds even at the end, with an empty view.
    std::optional<std::string_view> Bytes(size_t size) {
        if (bytes_.size() - offset_ < size) return std::nullopt;
        const std::string_view bytes = bytes_.substr(offset_, size);
        offset_ += size;
        return bytes;
    }

    size_t offset() const { return offset_; }
    bool AtEnd() const { return offset_ == bytes_.size(); }

private:
    std::string_view bytes_;
    size_t offset_ = 0;
};

// T appears only in the return type, so callers have to name it. `error` may be null when the
// caller does not want the reason.
template <typename T>
std::optional<T> Fail(std::string* error, std::string why) {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
}

// Folds only ASCII letters, whatever the locale; other bytes must match exactly. Sizes are
// compared first because std::equal takes no end for `b`.
bool SameName(std::string_view a, std::string_view b) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return upper(x) == upper(y); });
}

// The low four bits of the style choose among the kinds of a class: a button style of 0x50010003
// gives 3, a check box. Other button types count as plain buttons and other static types as plain
// statics; any other class gives std::nullopt.
std::optional<ControlKind> KindOf(uint8_t control_class, uint32_t style) {
    const uint32_t type = style & kControlTypeMask;
    if (control_class == kControlClassStatic)
        return type == kSsCenter ? ControlKind::kCentredStatic : ControlKind::kStatic;
    if (control_class == kControlClassButton)
        return type == kBsCheckBox || type == kBsAutoCheckBox ? ControlKind::kCheckBox
                                                              : ControlKind::kButton;
    return std::nullopt;
}

// x, y, cx, cy.
bool ReadRectangle(Reader& reader, int16_t& x, int16_t& y, int16_t& cx, int16_t& cy) {
    for (int16_t* value : {&x, &y, &cx, &cy}) {
        const auto word = reader.SignedWord();
        if (!word) return false;
        *value = *word;
    }
    return true;
}

std::optional<DialogControl> ReadControl(Reader& reader, std::string* error) {
    DialogControl control;
    if (!ReadRectangle(reader, control.x, control.y, control.cx, control.cy))
        return Fail<DialogControl>(error, "a dialog control is truncated");
    // Each read runs only if the one before it succeeded, so testing `text` alone vouches for id,
    // style and class too.
    const auto id = reader.SignedWord();
    const auto style = id ? reader.Long() : std::nullopt;
    const auto control_class = style ? reader.Byte() : std::nullopt;
    const auto text = control_class ? reader.Text() : std::nullopt;
    if (!text) return Fail<DialogControl>(error, "a dialog control is truncated");
    const auto kind = KindOf(*control_class, *style);
    if (!kind)
        return Fail<DialogControl>(
            error, "a dialog control of unknown class " + std::to_string(*control_class));
    control.kind = *kind;
    control.id = *id;
    control.style = *style;
    control.text = std::string(*text);
    return control;
}

}  // namespace

// The views in the result point into `note`, which must outlive them. Entries keep their order,
// and duplicates of a type and id are kept.
std::optional<std::vector<Resource>> ParseResourceDirectory(std::string_view note,
                                                            std::string* error) {
    using Directory = std::vector<Resource>;
    Reader reader(note);
    const auto version = reader.Word();
    const auto count = version ? reader.Word() : std::nullopt;
    if (!count) return Fail<Directory>(error, "the resources are truncated");
    if (*version != kResourceNoteVersion)
        return Fail<Directory>(error, "resource version " + std::to_string(*version) + " is not 1");
    Directory resources;
    for (uint16_t i = 0; i < *count; ++i) {
        const auto type = reader.Word();
        const auto id = type ? reader.Word() : std::nullopt;
        const auto size = id ? reader.Word() : std::nullopt;
        const auto bytes = size ? reader.Bytes(*size) : std::nullopt;
        if (!bytes) return Fail<Directory>(error, "the resources are truncated");
        resources.push_back({*type, *id, *bytes});
    }
    return resources;
}

std::optional<uint16_t> LookUpName(std::string_view name_table, std::string_view name,
                                   uint16_t type, std::string* error) {
    constexpr size_t kShortestEntry = 2 + 2 + 2 + 1 + 1;  // an empty type name and name
    size_t offset = 0;
    while (true) {
        const auto length = Reader(name_table.substr(offset)).Word();
        if (!length) return Fail<uint16_t>(error, "the name table has no end");
        if (*length == 0) break;
        // The length counts its own two bytes. The upper bound keeps `offset` within the table, so
        // substr cannot throw, and the lower one makes each pass move forward.
        if (*length < kShortestEntry || *length > name_table.size() - offset)
            return Fail<uint16_t>(error, "a name table entry is malformed");
        // Confines the reads to this entry, so a name without its NUL cannot run into the next. An
        // entry for "ABOUT" with an empty type name has length 13, leaving 11 bytes here.
        Reader fields(name_table.substr(offset + 2, *length - 2u));
        // The shortest-entry check guarantees these two words are present, so they are
        // dereferenced below without a test of their own.
        const auto entry_type = fields.Word();
        const auto entry_id = fields.Word();
        const auto type_name = fields.Text();
        const auto entry_name = type_name ? fields.Text() : std::nullopt;
        if (!entry_name) return Fail<uint16_t>(error, "a name table entry is malformed");
        // An entry that spells its type as a string is passed over, even if its type number
        // matches. The first match wins.
        if (*entry_type == type && type_name->empty() && SameName(*entry_name, name))
            return static_cast<uint16_t>(*entry_id & ~kIntegerIdFlag);
        offset += *length;
    }
    return Fail<uint16_t>(error, "no resource is called " + std::string(name));
}

std::optional<DialogTemplate> ParseDialogTemplate(std::string_view bytes, std::string* error) {
    Reader reader(bytes);
    DialogTemplate layout;
    const auto style = reader.Long();
    const auto count = style ? reader.Byte() : std::nullopt;
    if (!count || !ReadRectangle(reader, layout.x, layout.y, layout.cx, layout.cy))
        return Fail<DialogTemplate>(error, "the dialog template is truncated");
    const auto menu = reader.Text();
    const auto window_class = menu ? reader.Text() : std::nullopt;
    const auto caption = window_class ? reader.Text() : std::nullopt;
    if (!caption) return Fail<DialogTemplate>(error, "the dialog template is truncated");
    // DialogTemplate has no place for either, so such a dialog is refused rather than shown
    // without them.
    if (!menu->empty() || !window_class->empty())
        return Fail<DialogTemplate>(error, "a dialog with a menu or a class of its own");
    layout.style = *style;
    layout.caption = std::string(*caption);
    for (uint8_t i = 0; i < *count; ++i) {
        auto control = ReadControl(reader, error);
        // ReadControl has already set the reason.
        if (!control) return std::nullopt;
        layout.controls.push_back(std::move(*control));
    }
    // Leftover bytes mean the control count and the data disagree, so the whole template is
    // refused.
    if (!reader.AtEnd()) return Fail<DialogTemplate>(error, "bytes after the last control");
    return layout;
}

std::optional<DialogTemplate> FindDialogTemplate(std::string_view note, std::string_view name,
                                                 std::string* error) {
    const auto resources = ParseResourceDirectory(note, error);
    if (!resources) return std::nullopt;
    // Gives the first resource with this type and id, or nullptr. The pointer stays good because
    // `resources` is const and lives to the end of the function.
    auto find = [&](uint16_t type, uint16_t id) -> const Resource* {
        const auto found =
            std::find_if(resources->begin(), resources->end(),
                         [&](const Resource& r) { return r.type == type && r.id == id; });
        return found == resources->end() ? nullptr : &*found;
    };
    const Resource* names = find(kResourceTypeNameTable, kNameTableId);
    if (names == nullptr) return Fail<DialogTemplate>(error, "the module has no name table");
    const auto id = LookUpName(names->bytes, name, kResourceTypeDialog, error);
    if (!id) return std::nullopt;
    // A name can be listed without its dialog being in the directory, so the id is looked up again
    // here.
    const Resource* dialog = find(kResourceTypeDialog, *id);
    if (dialog == nullptr)
        return Fail<DialogTemplate>(error, "the name " + std::string(name) + " refers to dialog " +
                                               std::to_string(*id) + ", which is missing");
    return ParseDialogTemplate(dialog->bytes, error);
}

}  // namespace ombrel::user
