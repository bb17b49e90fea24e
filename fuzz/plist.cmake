# Property lists, XML and binary.
lumora_fuzz_target(plist SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlistFuzz.cpp LIBS lumora_platform_plist)
