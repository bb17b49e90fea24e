# Program arguments.
lumora_fuzz_target(command_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandLineFuzz.cpp
                   LIBS lumora_utility_services_commandline)
