# Cross-building for 64-bit Arm on Debian: g++-aarch64-linux-gnu, the arm64 -dev packages
# of multiarch (libraries in /usr/lib/aarch64-linux-gnu, headers in /usr/include), and
# qemu-user to run what the build runs (defgen, rcgen, the tests' listing) and the tests.
# Used by scripts/arm64-check.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The Arm loader and libraries are those of multiarch (/lib/ld-linux-aarch64.so.1,
# /usr/lib/aarch64-linux-gnu), so no -L is given: qemu-user 7.2's -L makes a forked
# child hang.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# Arm libraries only: pkg-config reads the arm64 .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
