# The helper tool's reply frames and <output> documents.
lumora_fuzz_target(helper_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/HelperReplyFuzz.cpp
                   LIBS lumora_platform_xpc lumora_utility)
