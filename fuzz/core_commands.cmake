# The core commands, each message name of the table with arbitrary data, on a
# registry read through the package library's stand-in.
lumora_fuzz_target(core_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreCommandsFuzz.cpp
                   LIBS lumora_core lumora_platform_runloop lumora_platform_root lumora_utility)
foreach(target core_commands_replay core_commands)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE ZARVOPKR_STANDIN="$<TARGET_FILE:standin_zarvopkr>")
    add_dependencies(${target} standin_zarvopkr)
  endif()
endforeach()
