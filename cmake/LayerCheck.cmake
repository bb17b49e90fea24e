# Lower layers never reach up: no source or header of a LOWER folder (outside
# its tests/) includes one of an UPPER folder, and no LOWER target links an
# UPPER target, directly or through other targets.
#
# lumora_check_layers(ROOT <source dir> LOWER <folders...> UPPER <folders...>
#   [LOWER_TARGETS <targets...>] [UPPER_TARGETS <targets...>])
# Folders are relative to ROOT.
#
# Programs are built from libraries, never from each other: no source or
# header of one PROGRAMS folder (outside tests/) includes another's, and no
# target of one links a target of another, directly or through libraries.
# Targets built only from tests/ sources are not the program's.
#
# lumora_check_programs_apart(ROOT <source dir> PROGRAMS <folders...>
#   [ALLOW_LINKS <from folder>:<target>...])
# ALLOW_LINKS names a link that the module interface itself asks for.

include(${CMAKE_CURRENT_LIST_DIR}/IncludeScan.cmake)

# Appends to OUT "  <start> -> <target> (through <target>)" for every target of
# FORBIDDEN that a target of STARTS reaches through its links. Links to a target
# of SKIP are neither reported nor followed.
function(_lumora_link_hits out)
  cmake_parse_arguments(A "" "" "STARTS;FORBIDDEN;SKIP" ${ARGN})
  set(failures ${${out}})
  foreach(start ${A_STARTS})
    set(queue ${start})
    set(seen ${start} ${A_SKIP})
    while(queue)
      list(POP_FRONT queue target)
      set(links)
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(own ${target} LINK_LIBRARIES)
        if(own)
          list(APPEND links ${own})
        endif()
      endif()
      get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND links ${iface})
      endif()
      foreach(link ${links})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(NOT TARGET "${link}" OR link IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${link})
        if(link IN_LIST A_FORBIDDEN)
          list(APPEND failures "  ${start} -> ${link} (through ${target})")
        else()
          list(APPEND queue ${link})
        endif()
      endforeach()
    endwhile()
  endforeach()
  set(${out} ${failures} PARENT_SCOPE)
endfunction()

function(lumora_check_layers)
  cmake_parse_arguments(A "" "ROOT" "LOWER;UPPER;LOWER_TARGETS;UPPER_TARGETS" ${ARGN})
  set(failures)
  list(JOIN A_UPPER "/|" upper_rx)
  set(include_rx "^[ \t]*#[ \t]*include[ \t]*\"(${upper_rx}/)")
  foreach(folder ${A_LOWER})
    lumora_include_hits(${A_ROOT} ${folder} "${include_rx}" failures)
  endforeach()
  _lumora_link_hits(failures STARTS ${A_LOWER_TARGETS} FORBIDDEN ${A_UPPER_TARGETS})
  if(failures)
    list(JOIN failures "\n" text)
    list(JOIN A_UPPER ", " upper)
    message(FATAL_ERROR "A lower layer reaches up into ${upper}; declare the interface it "
                        "needs in the lower layer instead:\n${text}")
  endif()
endfunction()

# The targets defined in DIR and the folders below it whose sources do not all
# lie in a tests/ folder.
function(_lumora_program_targets dir out)
  set(found)
  set(dirs ${dir})
  while(dirs)
    list(POP_FRONT dirs d)
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      set(production FALSE)
      if(NOT sources)
        set(production TRUE)
      endif()
      foreach(source ${sources})
        if(NOT source MATCHES "(^|/)tests/")
          set(production TRUE)
        endif()
      endforeach()
      if(production)
        list(APPEND found ${target})
      endif()
    endforeach()
    get_property(children DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${children})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(lumora_check_programs_apart)
  cmake_parse_arguments(A "" "ROOT" "PROGRAMS;ALLOW_LINKS" ${ARGN})
  foreach(program ${A_PROGRAMS})
    _lumora_program_targets(${A_ROOT}/${program} targets_${program})
  endforeach()
  set(failures)
  foreach(program ${A_PROGRAMS})
    set(others ${A_PROGRAMS})
    list(REMOVE_ITEM others ${program})
    list(JOIN others "/|" others_rx)
    lumora_include_hits(${A_ROOT} ${program}
                        "^[ \t]*#[ \t]*include[ \t]*\"(${others_rx}/)" failures)
    set(forbidden)
    foreach(other ${others})
      list(APPEND forbidden ${targets_${other}})
    endforeach()
    set(allowed)
    foreach(link ${A_ALLOW_LINKS})
      if(link MATCHES "^${program}:(.*)$")
        list(APPEND allowed ${CMAKE_MATCH_1})
      endif()
    endforeach()
    _lumora_link_hits(failures STARTS ${targets_${program}} FORBIDDEN ${forbidden} SKIP ${allowed})
  endforeach()
  if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "A program reaches into another program; move what both need into a "
                        "library below them:\n${text}")
  endif()
endfunction()
