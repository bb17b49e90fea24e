# Disk images, diskutil queries: child tools whose output is read.
target_link_libraries(lumora_utility PUBLIC lumora_platform_task)
# The disk-image, bundle and volume tests start the hdiutil and diskutil
# stand-ins and read the version of a library with an "__info_plist" section.
add_library(utility_infoplist_lib SHARED tests/lib/infoplist_lib.c)
add_dependencies(utility_tests standin_hdiutil standin_diskutil utility_infoplist_lib)
target_compile_definitions(utility_tests PRIVATE
  HDIUTIL_STANDIN="$<TARGET_FILE:standin_hdiutil>"
  DISKUTIL_STANDIN="$<TARGET_FILE:standin_diskutil>"
  TESTLIB_INFOPLIST="$<TARGET_FILE:utility_infoplist_lib>")
