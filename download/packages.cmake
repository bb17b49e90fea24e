# The package download tests run against the services simulator (with its
# package fixtures), nginx, and the codesign stand-in.
if(TARGET download_tests OR EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(download_tests PRIVATE lumora_services_sim)
  add_dependencies(download_tests standin_codesign)
  target_compile_definitions(download_tests PRIVATE
    CODESIGN_STANDIN="$<TARGET_FILE:standin_codesign>")
endif()
