lumora_fuzz_target(zip_directory SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZipDirectoryFuzz.cpp
                   LIBS lumora_utility_services_archives)
