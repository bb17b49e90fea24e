# The package service's applications list (from the network) through the
# worker's parser.
lumora_fuzz_target(application_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/ApplicationInfoFuzz.cpp
                   LIBS lumora_installengine_core)
