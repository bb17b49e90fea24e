# Page JSON and <messageData> XML through the engine's two converters.
lumora_fuzz_target(message_converters SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessageConvertersFuzz.cpp
                   LIBS lumora_installengine_core)
