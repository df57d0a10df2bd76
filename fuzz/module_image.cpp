// Fuzzes the reading of a library file in the module directory, which anyone may have
// put there: a damaged ELF file, module note or resource note must be refused with a
// reason, never read past its bytes. Input: the file's bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/loader/image.h"
#include "platform/user/resources.h"

namespace {

const std::string& ImagePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz_image_XXXXXX";
        return std::string(mkdtemp(dir)) + "/damaged.so";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = open(ImagePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) std::abort();
        done += static_cast<size_t>(wrote);
    }
    close(fd);
    std::string error;
    if (const auto image = ombrel::kernel::ReadModuleImage(ImagePath())) {
        std::string why;
        if (const auto resources = ombrel::user::ParseResourceDirectory(image->resources, &why)) {
            for (const auto& resource : *resources)
                (void)ombrel::user::ParseDialogTemplate(resource.bytes, &why);
        }
    } else {
        fuzz::Check(!image.error().empty(), "a refusal without a reason");
    }
    // The notes' parsers on their own, on the raw bytes.
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    (void)ombrel::kernel::ParseModuleNote(raw);
    if (const auto resources = ombrel::user::ParseResourceDirectory(raw, &error)) {
        for (const auto& resource : *resources)
            (void)ombrel::user::ParseDialogTemplate(resource.bytes, &error);
    }
    (void)ombrel::user::FindDialogTemplate(raw, "DIALOG", &error);
    return 0;
}
