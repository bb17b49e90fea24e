# The analytics SDK's streaming JSON parser with a tree of handlers.
lumora_fuzz_target(json_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/JsonStreamFuzz.cpp
                   LIBS lumora_meridot_core)
