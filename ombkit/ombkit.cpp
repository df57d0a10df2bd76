// The support library the command modules import by name: yielding to the host,
// directory tests, string searches and line-by-line text files.
#include "ombkit/ombkit.h"

#include <cstring>
#include <functional>
#include <utility>

#include "ombkit/host.h"
#include "platform/dos.h"
#include "platform/src/dos_paths.h"

namespace ombrel::ombkit {
namespace {
std::function<void()>& YieldHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void SetYieldHook(std::function<void()> hook) {
    YieldHook() = std::move(hook);
}

}  // namespace ombrel::ombkit

void YIELDTOOTHERS(void) {
    if (const auto& hook = ombrel::ombkit::YieldHook(); hook) hook();
}

int16_t ISDIRECTORY(LPCSTR path) {
    return path != nullptr && ombrel::dos::IsDirectoryPath(path) ? 1 : 0;
}

LPSTR LSTRCHR(LPCSTR text, int16_t character) {
    const auto wanted = static_cast<unsigned char>(character);
    if (text == nullptr || wanted == 0) return nullptr;
    return const_cast<LPSTR>(std::strchr(text, wanted));
}

LPSTR LSTRSTR(LPCSTR text, LPCSTR wanted) {
    if (text == nullptr || wanted == nullptr) return nullptr;
    return const_cast<LPSTR>(std::strstr(text, wanted));  // glibc: linear two-way search
}

HLFILE LFOPEN(LPCSTR path, LPCSTR mode) {
    return _fopen(path, mode);
}

LPSTR LFGETS(LPSTR buffer, int16_t size, HLFILE file) {
    return _fgetline(buffer, size, file);
}

void LFCLOSE(HLFILE file) {
    if (file != nullptr) _fclose(file);
}
