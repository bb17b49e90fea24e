# Disk-image trailers and their property lists.
lumora_fuzz_target(disk_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiskImageFuzz.cpp
                   LIBS lumora_standin_diskimage lumora_utility)
