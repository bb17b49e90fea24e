lumora_fuzz_target(validation_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/ValidationXmlFuzz.cpp
                   LIBS lumora_utility_services_validators)
