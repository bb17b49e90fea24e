# Shared helpers for the project's targets.

# A result that carries failure is read: an ignored [[nodiscard]] result is an
# error in every build, with or without LUMORA_WERROR.
set(LUMORA_WARNINGS -Wall -Wextra -Werror=unused-result)
if(LUMORA_WERROR)
  list(APPEND LUMORA_WARNINGS -Werror)
endif()

# add_subdirectory for every child folder of DIR that has a CMakeLists.txt.
function(lumora_add_children dir)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(leaf ${child} NAME)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt
       AND NOT leaf MATCHES "^(build.*|tests|\\..*)$")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# lumora_library(<target> [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Without SOURCES, every *.cpp of the calling folder is compiled. The folder's
# parent is on the include path, so headers are included as "utility/X.h".
function(lumora_library target)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT A_SOURCES)
    # A subsystem whose first source has not landed yet.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
    target_link_libraries(${target} INTERFACE ${A_PUBLIC_LIBS})
    return()
  endif()
  if(A_SHARED)
    add_library(${target} SHARED ${A_SOURCES})
  else()
    add_library(${target} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
  target_compile_options(${target} PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# lumora_tests(<target> [SOURCES ...] LIBS ... [TIMEOUT seconds])
# Without SOURCES, every tests/*.cpp of the calling folder is compiled. Each
# test case runs in a process of its own under ctest, so tests may set
# process-wide state such as the system root. TIMEOUT (default 300) bounds
# each case, and each case carries the program's name as its label.
function(lumora_tests target)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  if(LUMORA_SANITIZE)
    # Instrumented code runs a few times slower.
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")
  endif()
  add_executable(${target} ${A_SOURCES})
  target_compile_options(${target} PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(${target} PRIVATE ${A_LIBS} lumora_testing lumora_testing_main GTest::gmock)
  # The program's name is the label of its cases: `ctest -L` picks programs.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS ${target} FIXTURES_REQUIRED sysv_sets)
endfunction()

# Every *.cmake of the calling folder is included, so that bench/ adds each
# benchmark in a file of its own. Libraries list their dependencies in their
# own CMakeLists.txt instead.
function(lumora_include_features)
  file(GLOB features ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT features)
  foreach(f ${features})
    include(${f})
  endforeach()
endfunction()
