# Disk-image assets are mounted through the hdiutil stand-in; the tests make
# their images with its library.
if(TARGET download_tests OR EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(download_tests standin_hdiutil)
  target_compile_definitions(download_tests PRIVATE
    HDIUTIL_STANDIN="$<TARGET_FILE:standin_hdiutil>")
  target_link_libraries(download_tests PRIVATE lumora_standin_diskimage)
endif()
