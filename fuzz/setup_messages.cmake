# The setup tool's pipe requests, handled with the product install library's
# stand-in loaded from the build.
lumora_fuzz_target(setup_messages SOURCES ${CMAKE_CURRENT_LIST_DIR}/SetupMessageFuzz.cpp
                   LIBS lumora_setup lumora_platform_root lumora_utility)
foreach(target setup_messages_replay setup_messages)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE VXPKR_STANDIN="$<TARGET_FILE:standin_vxpkr>")
    add_dependencies(${target} standin_vxpkr)
  endif()
endforeach()
