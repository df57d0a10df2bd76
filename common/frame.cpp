// Library start-up and exit, shared by every module: LibEntry sets up the local heap,
// LIBMAIN records the instance handle, WEP runs when the module is unloaded.
#include "common/module.h"

HINSTANCE hMod = 0;

// Modules that own something for their lifetime define ModuleLoad and ModuleUnload;
// these weak defaults stand for the rest.
__attribute__((weak)) BOOL ModuleLoad(void) {
    return 1;
}
__attribute__((weak)) void ModuleUnload(void) {}

extern "C" int16_t LibEntry(HINSTANCE instance, WORD data_segment, WORD heap_size,
                            LPSTR command_line) {
    if (heap_size != 0 && !LocalInit(data_segment, 0, heap_size)) return 0;
    return LIBMAIN(instance, data_segment, heap_size, command_line);
}

OMB_EXPORT int16_t LIBMAIN(HINSTANCE instance, WORD /*data_segment*/, WORD heap_size,
                           LPSTR /*command_line*/) {
    if (heap_size != 0) UnlockSegment(0xFFFF);
    hMod = instance;
    return ModuleLoad() ? 1 : 0;
}

OMB_EXPORT int16_t WEP(int16_t /*exit_code*/) {
    ModuleUnload();
    return 1;
}
