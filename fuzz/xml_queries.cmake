# XMLParser2 documents and XPath queries.
lumora_fuzz_target(xml_queries SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlQueryFuzz.cpp LIBS lumora_utility)
