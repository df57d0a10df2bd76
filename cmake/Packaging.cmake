# The Debian package of ombrel, made by CPack from the install rules:
# `cmake --build build --target package` writes build/ombrel_<version>_<arch>.deb with
# /usr/bin/ombrel, /usr/lib/ombrel (the two libraries and the modules), the manual page
# and the bash completion. Its dependencies come from dpkg-shlibdeps over the ELF files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ombrel developers <ombrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command modules of the Ombrel shell, run over host directories as DOS drives")
set(CPACK_PACKAGE_DESCRIPTION
    "ombrel is the host of the nine command modules of the Ombrel shell: grep,\n\
type, lc, dir, whereis, copy, mv, comp and del, each a shared library written\n\
for a shell that ran under Windows 3.x. It mounts host directories as DOS\n\
drives and runs command lines from its prompt, from -c or from a pipe.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package is for the processor the compiler builds for (CPack would take the build
# machine's, which a cross-build does not run on): its GNU triplet, in Debian's words.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE ombrel_target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND dpkg-architecture -t ${ombrel_target_triplet} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE ombrel_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(ombrel_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ombrel_deb_arch})
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The two libraries are ombrel's own: dpkg-shlibdeps finds them in the package itself
# and declares nothing for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${OMBREL_LIB_SUBDIR})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebWithoutLdconfig.cmake)
include(CPack)
