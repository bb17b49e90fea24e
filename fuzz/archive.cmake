# Whole archives extracted into a folder.
lumora_fuzz_target(archive SOURCES ${CMAKE_CURRENT_LIST_DIR}/ArchiveFuzz.cpp
                   LIBS lumora_utility_services_archives)
