// Reads a module's library file without loading it. The file may be anything a user put
// in the module directory, so every offset and size in it is checked against what was
// actually read before it is used.
#include "platform/loader/image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/loader/module_note.h"
#include "platform/loader/resource_note.h"

namespace ombrel::kernel {
namespace {

// Caps what one read may ask for, so a hostile size cannot make us allocate gigabytes.
constexpr uint64_t kMaxRead = 16 * 1024 * 1024;

// Owns the descriptor from construction to destruction; not copyable, since two owners would close
// the same descriptor twice. A failed open leaves -1, so IsOpen must be asked before Read or Size.
class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    uint64_t Size() const {
        struct stat status {};
        // A failed fstat counts as an empty file, which makes IsTruncated reject an image whose
        // segments hold any bytes.
        return ::fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    }

    // Exactly `size` bytes at `offset`, or std::nullopt when the file is shorter.
    std::optional<std::string> Read(uint64_t offset, uint64_t size) const {
        // The order matters: once size is within the cap, INT64_MAX - size cannot wrap, and offset
        // + done below then stays within a signed off_t.
        if (size > kMaxRead || offset > INT64_MAX - size) return std::nullopt;
        std::string bytes(size, '\0');
        size_t done = 0;
        while (done < size) {
            const ssize_t got =
                ::pread(fd_, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
            // pread may return fewer bytes than asked or be interrupted by a signal, so the loop
            // goes on from `done`. A return of 0 is the end of the file and counts as failure; a
            // request for 0 bytes skips the loop and gives an empty string.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            done += static_cast<size_t>(got);
        }
        return bytes;
    }

private:
    int fd_;
};

// Copies the bytes out because a header inside a character buffer need not be aligned for T.
// Nothing is checked here: the caller must know that offset + sizeof(T) lies within `bytes`.
template <typename T>
T ReadStruct(std::string_view bytes, size_t offset = 0) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Little-endian reader over the note descriptor; every read is bounds-checked.
class DescriptorReader {
public:
    explicit DescriptorReader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<uint16_t> Word() {
        // offset_ never passes the end, so this subtraction cannot wrap. A failed read leaves
        // offset_ where it was.
        if (bytes_.size() - offset_ < 2) return std::nullopt;
        // Through uint8_t, since a plain char may be signed and would smear its sign over the high
        // byte. Bytes 8A 02 give 0x028A, or 650.
        const auto low = static_cast<uint8_t>(bytes_[offset_]);
        const auto high = static_cast<uint8_t>(bytes_[offset_ + 1]);
        offset_ += 2;
        return static_cast<uint16_t>(low | (high << 8));
    }

    std::optional<std::string> Text() {
        // The NUL must lie inside the descriptor; text that runs to the end without one is
        // refused. The NUL is skipped but not returned.
        const size_t nul = bytes_.find('\0', offset_);
        if (nul == std::string_view::npos) return std::nullopt;
        std::string text(bytes_.substr(offset_, nul - offset_));
        offset_ = nul + 1;
        return text;
    }

private:
    std::string_view bytes_;
    size_t offset_ = 0;
};

// The class and byte order matter because the headers are copied straight into Elf64 structs, with
// no conversion of their fields.
bool IsElfSharedObject(const Elf64_Ehdr& elf) {
    return std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0 && elf.e_ident[EI_CLASS] == ELFCLASS64 &&
           elf.e_ident[EI_DATA] == ELFDATA2LSB && elf.e_type == ET_DYN;
}

// Rounds up to a multiple: with alignment 4, 7 becomes 8 and 8 stays 8.
size_t AlignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The descriptor of the first "Ombrel" note of `type` in one PT_NOTE segment.
std::optional<std::string_view> FindOmbrelNote(std::string_view notes, size_t alignment,
                                               uint32_t type) {
    constexpr std::string_view owner(kModuleNoteOwner, sizeof kModuleNoteOwner);  // with NUL
    size_t offset = 0;
    while (notes.size() - offset >= sizeof(Elf64_Nhdr)) {
        const auto note = ReadStruct<Elf64_Nhdr>(notes, offset);
        offset += sizeof note;
        const size_t name_room = AlignUp(note.n_namesz, alignment);
        if (name_room > notes.size() - offset) return std::nullopt;
        const std::string_view name = notes.substr(offset, note.n_namesz);
        offset += name_room;
        const size_t descriptor_room = AlignUp(note.n_descsz, alignment);
        // Checked without its padding first, so a wanted note at the very end is still found when
        // its padding was left off; only stepping to a next note needs the padded size.
        if (note.n_descsz > notes.size() - offset) return std::nullopt;
        const std::string_view descriptor = notes.substr(offset, note.n_descsz);
        if (name == owner && note.n_type == type) return descriptor;
        if (descriptor_room > notes.size() - offset) return std::nullopt;
        offset += descriptor_room;
    }
    return std::nullopt;
}

// A file cut short still holds its headers; its segments or its section table do not fit.
bool IsTruncated(const Elf64_Ehdr& elf, const std::vector<Elf64_Phdr>& segments,
                 uint64_t file_size) {
    auto fits = [file_size](uint64_t offset, uint64_t size) {
        // Subtracts rather than adds, as offset + size could wrap for made-up values. In a
        // 120-byte file, offset 100 with size 20 fits and size 21 does not.
        return offset <= file_size && size <= file_size - offset;
    };
    for (const Elf64_Phdr& segment : segments)
        if (!fits(segment.p_offset, segment.p_filesz)) return true;
    // e_shoff is 0 when there is no section table.
    return elf.e_shoff != 0 && !fits(elf.e_shoff, uint64_t{elf.e_shnum} * elf.e_shentsize);
}

// e_entry when it lies in a loaded, executable segment; else 0.
uint64_t EntryInCode(const Elf64_Ehdr& elf, const std::vector<Elf64_Phdr>& segments) {
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        // The first comparison keeps the subtraction from wrapping. For p_vaddr 0x1000 and p_memsz
        // 0x200, 0x11FF is inside and 0x1200 is not.
        if (elf.e_entry >= segment.p_vaddr && elf.e_entry - segment.p_vaddr < segment.p_memsz)
            return elf.e_entry;
    }
    return 0;
}

}  // namespace

// Layout: three words (version, heap size, export count), two NUL-terminated texts (name,
// description), then an ordinal and a name for each export. Bytes after the last export are
// ignored.
Expected<ModuleHeader> ParseModuleNote(std::string_view descriptor) {
    DescriptorReader reader(descriptor);
    const auto version = reader.Word();
    const auto heap_size = reader.Word();
    const auto count = reader.Word();
    if (!version || !heap_size || !count) return Failure{"module header is truncated"};
    if (*version != kModuleNoteVersion)
        return Failure{"module header version " + std::to_string(*version) + " is not 1"};

    ModuleHeader header;
    header.heap_size = *heap_size;
    auto name = reader.Text();
    auto description = name ? reader.Text() : std::nullopt;
    if (!name || !description) return Failure{"module header is truncated in its names"};
    header.name = std::move(*name);
    header.description = std::move(*description);
    // The count comes from the file, so nothing is reserved for it up front; a count larger than
    // the data fails at the first export that is missing.
    for (uint16_t i = 0; i < *count; ++i) {
        const auto ordinal = reader.Word();
        auto export_name = ordinal ? reader.Text() : std::nullopt;
        if (!export_name) return Failure{"module header is truncated in its exports"};
        header.exports.push_back({*ordinal, std::move(*export_name)});
    }
    return header;
}

Expected<ModuleImage> ReadModuleImage(const std::string& path) {
    const auto fail = [](std::string why) { return Failure{std::move(why)}; };
    const File file(path);
    if (!file.IsOpen()) return fail("cannot open: " + std::string(std::strerror(errno)));
    const auto elf_bytes = file.Read(0, sizeof(Elf64_Ehdr));
    if (!elf_bytes) return fail("not an ELF shared object (too short)");
    const auto elf = ReadStruct<Elf64_Ehdr>(*elf_bytes);
    if (!IsElfSharedObject(elf)) return fail("not an ELF shared object");
    // The table is indexed below in steps of sizeof(Elf64_Phdr), so entries of another size would
    // be misread.
    if (elf.e_phnum == 0 || elf.e_phentsize != sizeof(Elf64_Phdr))
        return fail("malformed ELF file: bad program header table");
    const auto table = file.Read(elf.e_phoff, uint64_t{elf.e_phnum} * sizeof(Elf64_Phdr));
    if (!table) return fail("malformed ELF file: program header table past the end");
    std::vector<Elf64_Phdr> segments;
    for (size_t i = 0; i < elf.e_phnum; ++i)
        segments.push_back(ReadStruct<Elf64_Phdr>(*table, i * sizeof(Elf64_Phdr)));

    // Comes before the note search, so a file cut short is reported as truncated rather than as
    // having no module header.
    if (IsTruncated(elf, segments, file.Size())) return fail("malformed ELF file: truncated");

    // The header and the resources may sit in one note segment or in two.
    std::optional<ModuleHeader> header;
    std::string resources;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_NOTE) continue;
        const auto notes = file.Read(segment.p_offset, segment.p_filesz);
        if (!notes) return fail("malformed ELF file: note segment past the end");
        const size_t alignment = segment.p_align == 8 ? 8 : 4;
        // Looked for before the `continue` below, so resources are picked up from a segment
        // without a module header too. They are copied because `found` points into `notes`, which
        // ends with this pass.
        if (const auto found = FindOmbrelNote(*notes, alignment, kResourceNoteType);
            found && resources.empty())
            resources = std::string(*found);
        const auto descriptor = FindOmbrelNote(*notes, alignment, kModuleNoteType);
        // The first module header wins; later ones are not even parsed. A malformed first one
        // fails the whole read.
        if (!descriptor || header) continue;
        Expected<ModuleHeader> parsed = ParseModuleNote(*descriptor);
        if (!parsed) return Failure{parsed.error()};
        header = std::move(*parsed);
    }
    if (!header) return fail("no module header (not a command module)");
    // An entry of 0 is no failure here: ReadModuleHeader can still read such a file, while
    // LoadModule refuses it before dlopen.
    return ModuleImage{std::move(*header), EntryInCode(elf, segments), std::move(resources)};
}

}  // namespace ombrel::kernel
