# Libraries and programs never depend on stand-ins: a production target may
# reach a stand-in only through an sdk/ target, the interface a real build
# takes from the vendor (the vendor's binary replaces the stand-in there).
#
# lumora_check_standin_links(ROOT <source dir>
#   [NOT_PRODUCTION <folders...>] [STANDINS <folders...>] [SDK <folders...>])
# Folders are relative to ROOT. A target is not production when it is defined
# in a NOT_PRODUCTION or STANDINS folder, or in a tests/ folder, or is a test
# program (its name ends in _tests or _test). Its links are followed
# transitively, through INTERFACE_LINK_LIBRARIES, but never into an SDK
# folder's targets. Reaching a target of a STANDINS folder stops the configure,
# and so does a source or header of a production folder (a top-level folder
# that is none of those, outside its tests/) that includes one of a STANDINS
# folder.

include(${CMAKE_CURRENT_LIST_DIR}/IncludeScan.cmake)

# The folder of ROOT that defines a target, relative to ROOT.
function(_lumora_target_folder target root out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${root} ${dir})
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# TRUE when the relative folder REL lies in one of the FOLDERS.
function(_lumora_in_folders rel out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(folder ${ARGN})
    if(rel STREQUAL folder OR rel MATCHES "^${folder}/")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The targets a target links directly, as names of targets of this project.
function(_lumora_direct_links target out)
  get_target_property(type ${target} TYPE)
  set(items)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND items ${own})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND items ${iface})
  endif()
  set(links)
  foreach(item ${items})
    # $<LINK_ONLY:x> (private links of static libraries) names x all the same.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(TARGET "${item}")
      get_target_property(imported ${item} IMPORTED)
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      if(NOT imported)
        list(APPEND links ${item})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

# Every target defined in DIR and its sub-folders.
function(_lumora_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _lumora_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

function(lumora_check_standin_links)
  cmake_parse_arguments(A "" "ROOT" "NOT_PRODUCTION;STANDINS;SDK" ${ARGN})
  if(NOT A_ROOT)
    message(FATAL_ERROR "lumora_check_standin_links: ROOT is required")
  endif()
  _lumora_all_targets(${A_ROOT} targets)
  set(failures)
  foreach(target ${targets})
    _lumora_target_folder(${target} ${A_ROOT} rel)
    _lumora_in_folders("${rel}" skip ${A_NOT_PRODUCTION} ${A_STANDINS} ${A_SDK})
    if(skip OR rel MATCHES "(^|/)tests(/|$)" OR target MATCHES "_tests?$")
      continue()
    endif()
    # Breadth-first over the link graph; PATH_<t> holds how t was reached.
    set(queue ${target})
    set(seen ${target})
    set(PATH_${target} ${target})
    while(queue)
      list(POP_FRONT queue current)
      _lumora_direct_links(${current} links)
      foreach(link ${links})
        if(link IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${link})
        set(PATH_${link} "${PATH_${current}} -> ${link}")
        _lumora_target_folder(${link} ${A_ROOT} link_rel)
        _lumora_in_folders("${link_rel}" is_sdk ${A_SDK})
        _lumora_in_folders("${link_rel}" is_standin ${A_STANDINS})
        if(is_sdk)
          continue()
        elseif(is_standin)
          list(APPEND failures "  ${PATH_${link}} (${link_rel}/)")
        else()
          list(APPEND queue ${link})
        endif()
      endforeach()
    endwhile()
  endforeach()
  # Production sources and headers include only interfaces.
  set(include_rx "^[ \t]*#[ \t]*include[ \t]*\"(")
  set(sep "")
  foreach(folder ${A_STANDINS})
    string(APPEND include_rx "${sep}${folder}/")
    set(sep "|")
  endforeach()
  string(APPEND include_rx ")")
  file(GLOB tops LIST_DIRECTORIES true RELATIVE ${A_ROOT} ${A_ROOT}/*)
  foreach(top ${tops})
    _lumora_in_folders("${top}" skip ${A_NOT_PRODUCTION} ${A_STANDINS} ${A_SDK})
    if(skip OR NOT IS_DIRECTORY ${A_ROOT}/${top} OR top MATCHES "^(build.*|[.].*)$")
      continue()
    endif()
    lumora_include_hits(${A_ROOT} ${top} "${include_rx}" failures)
  endforeach()
  if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR
      "Production targets link or include stand-in implementations; use the interface "
      "of sdk/ instead (or move a test helper into a tests/ or testing/ folder):\n${text}")
  endif()
endfunction()
