# The plug-in kit's CMake side, for the project's own plug-ins and, installed
# with the package config, for plug-ins built elsewhere (find_package(Velmora)).
#
# velmora_add_plugin_resources(<target> <description>... [PSINFO <file>])
#   Makes the resource table of the descriptions (see the authoring guide
#   beside the installed headers) and compiles it into <target>'s ".zevrsrc"
#   section, where the plug-in scan reads it. PSINFO also writes the
#   psinfo.ini of the descriptions' [psinfo] sections to <file> (relative
#   paths in the current binary folder).
function(velmora_add_plugin_resources target)
  cmake_parse_arguments(R "" "PSINFO" "" ${ARGN})
  if(NOT R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_add_plugin_resources(${target}) needs a resource description")
  endif()
  set(descriptions)
  foreach(d ${R_UNPARSED_ARGUMENTS})
    get_filename_component(d "${d}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND descriptions "${d}")
  endforeach()
  # The table compiles as C or C++, whichever the project has.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_zevrsrc.c")
  else()
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_zevrsrc.cpp")
  endif()
  set(outputs "${source}")
  set(arguments --source "${source}")
  if(R_PSINFO)
    get_filename_component(psinfo "${R_PSINFO}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND outputs "${psinfo}")
    list(APPEND arguments --psinfo "${psinfo}")
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND Velmora::vqrsrc ${arguments} ${descriptions}
    DEPENDS ${descriptions} Velmora::vqrsrc
    COMMENT "Making the resource section of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
endfunction()
