# Bracket-token expansion of the property bag.
lumora_fuzz_target(property_expand SOURCES ${CMAKE_CURRENT_LIST_DIR}/PropertyExpandFuzz.cpp
                   LIBS lumora_installengine_core)
