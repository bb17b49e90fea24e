# The video player's xml2json against building the same JSON with RapidJSON.
lumora_benchmark(xml2json SOURCES ${CMAKE_CURRENT_LIST_DIR}/Xml2JsonBench.cpp LIBS lumora_videoplayer_player)
