// What libombplat.so exports. The library is built with hidden visibility; the public
// headers of platform/ enclose their declarations in OMBPLAT_API_BEGIN/END, so that the
// modules, ombkit, the host and the tests see the API and nothing else. Internal
// declarations the unit tests call are exported one by one with OMBPLAT_TESTING: a
// deliberate, greppable list of what the tests reach below the API.
#pragma once

#define OMBPLAT_API_BEGIN _Pragma("GCC visibility push(default)")
#define OMBPLAT_API_END _Pragma("GCC visibility pop")

#define OMBPLAT_TESTING __attribute__((visibility("default")))
