# Configures a tiny tree of a lower and an upper layer and two programs built
# on them, changed as CASE says, and expects the layer and program checks to
# pass (EXPECT=pass) or to stop the configure naming OFFENDER (EXPECT=fail).
# cmake -DCASE=... -DEXPECT=... [-DOFFENDER=...] -DWORK=<dir> -P RunLayerCheck.cmake
file(REMOVE_RECURSE ${WORK})
set(src ${WORK}/src)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/../LayerCheck.cmake ${CMAKE_CURRENT_LIST_DIR}/../IncludeScan.cmake DESTINATION ${WORK})
file(WRITE ${src}/lower/Lower.h "#pragma once\nint lower();\n")
file(WRITE ${src}/lower/Lower.c "#include \"lower/Lower.h\"\nint lower() { return 1; }\n")
file(WRITE ${src}/upper/Upper.h "#pragma once\n#include \"lower/Lower.h\"\n")
file(WRITE ${src}/upper/Upper.c "#include \"upper/Upper.h\"\nint upper() { return lower(); }\n")
set(lower_links "")
if(CASE STREQUAL "include")
  file(WRITE ${src}/lower/Reach.h "#pragma once\n  #  include \"upper/Upper.h\"\n")
elseif(CASE STREQUAL "include_in_tests")
  file(WRITE ${src}/lower/tests/LowerTest.c "#include \"upper/Upper.h\"\n")
elseif(CASE STREQUAL "link")
  set(lower_links "target_link_libraries(lower PRIVATE middle)\n")
elseif(CASE STREQUAL "program_include")
  file(WRITE ${src}/one/Reach.h "#pragma once\n#include \"two/Two.h\"\n")
elseif(CASE STREQUAL "program_include_in_tests")
  file(WRITE ${src}/one/tests/OneTest.c "#include \"two/Two.h\"\n")
elseif(CASE STREQUAL "program_link")
  set(lower_links "target_link_libraries(one_lib PRIVATE middle_two)\n")
elseif(CASE STREQUAL "program_link_allowed")
  set(lower_links "target_link_libraries(one_lib PRIVATE two)\n")
endif()
file(WRITE ${src}/one/One.c "int one() { return 1; }\n")
file(WRITE ${src}/one/CMakeLists.txt "add_library(one_lib STATIC One.c)\n")
file(WRITE ${src}/two/Two.h "#pragma once\nint two();\n")
file(WRITE ${src}/two/Two.c "#include \"two/Two.h\"\nint two() { return 2; }\n")
file(WRITE ${src}/two/CMakeLists.txt
  "add_library(two_lib STATIC Two.c)\nadd_library(two SHARED Two.c)\n"
  "target_link_libraries(two PRIVATE two_lib)\n")
file(WRITE ${src}/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.16)\nproject(LayerCheckFixture LANGUAGES C)\n"
  "include(${WORK}/LayerCheck.cmake)\n"
  "add_library(lower STATIC lower/Lower.c)\nadd_library(upper STATIC upper/Upper.c)\n"
  "add_library(middle INTERFACE)\ntarget_link_libraries(middle INTERFACE upper)\n"
  "target_link_libraries(upper PUBLIC lower)\n"
  "add_subdirectory(one)\nadd_subdirectory(two)\n"
  "add_library(middle_two INTERFACE)\ntarget_link_libraries(middle_two INTERFACE two_lib)\n"
  "${lower_links}"
  "lumora_check_layers(ROOT \${PROJECT_SOURCE_DIR} LOWER lower UPPER upper\n"
  "  LOWER_TARGETS lower UPPER_TARGETS upper)\n"
  "lumora_check_programs_apart(ROOT \${PROJECT_SOURCE_DIR} PROGRAMS one two\n"
  "  ALLOW_LINKS one:two)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${WORK}/build
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "pass")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "case ${CASE}: the check refused a sound tree:\n${err}")
  endif()
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "case ${CASE}: the lower layer reaches up, yet the configure passed")
  endif()
  if(NOT err MATCHES "A lower layer reaches up|A program reaches into another program")
    message(FATAL_ERROR "case ${CASE}: the configure failed for another reason:\n${err}")
  endif()
  if(NOT err MATCHES "${OFFENDER}")
    message(FATAL_ERROR "case ${CASE}: the message does not name ${OFFENDER}:\n${err}")
  endif()
endif()
