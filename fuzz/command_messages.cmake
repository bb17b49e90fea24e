# The core module's <command> reader and writer.
lumora_fuzz_target(command_messages SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandMessageFuzz.cpp
                   LIBS lumora_moduleinterface)
