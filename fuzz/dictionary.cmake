lumora_fuzz_target(dictionary SOURCES ${CMAKE_CURRENT_LIST_DIR}/DictionaryFuzz.cpp
                   LIBS lumora_utility_services_strings)
