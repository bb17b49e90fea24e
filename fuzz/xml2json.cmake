# The video player's XML-to-JSON conversion of the description for its page.
lumora_fuzz_target(xml2json SOURCES ${CMAKE_CURRENT_LIST_DIR}/Xml2JsonFuzz.cpp LIBS lumora_videoplayer_player)
