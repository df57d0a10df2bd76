# add_ombrel_module(<command>): builds commands/<command>/ into the loadable module
# <command>.so. Its exports, its header note and its entry point come from <command>.def
# alone: defgen turns the file into a linker version script and the header note. Its
# dialogs and their name table come from <command>.rc alone: rcgen turns the script into
# the resource note.
function(add_ombrel_module command)
  set(rc ${CMAKE_CURRENT_SOURCE_DIR}/${command}.rc)
  set(resources ${CMAKE_CURRENT_BINARY_DIR}/${command}_resources.cpp)
  add_custom_command(
    OUTPUT ${resources}
    COMMAND rcgen ${rc} ${resources}
    DEPENDS rcgen ${rc}
    COMMENT "Resources of ${command} from ${command}.rc")

  set(def ${CMAKE_CURRENT_SOURCE_DIR}/${command}.def)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/${command}_header.cpp)
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${command}.map)
  add_custom_command(
    OUTPUT ${header} ${exports}
    COMMAND defgen ${def} ${header} ${exports}
    DEPENDS defgen ${def}
    COMMENT "Module header and exports of ${command} from ${command}.def")

  set(target module_${command})
  add_library(${target} MODULE ${command}.cpp ${header} ${resources} ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${command}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${OMBREL_MODULE_DIR}
    # The libraries it links lie one directory up, in lib/ombrel.
    INSTALL_RPATH "$ORIGIN/.."
    LINK_DEPENDS ${exports})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${exports} -Wl,-e,LibEntry -Wl,-z,defs)
  target_link_libraries(${target} PRIVATE ombrel_frame ombrel_expand ombkit ombplat)
  install(TARGETS ${target} LIBRARY DESTINATION ${OMBREL_MODULE_SUBDIR})
  set_property(GLOBAL APPEND PROPERTY OMBREL_MODULE_TARGETS ${target})
  # The command words of the build, which the tests read instead of a list of their own.
  set_property(GLOBAL APPEND PROPERTY OMBREL_COMMANDS ${command})
endfunction()
