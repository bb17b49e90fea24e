# The package service's applications list (from the network) through the web
# installer's parser.
lumora_fuzz_target(zqz_application SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZqzApplicationFuzz.cpp
                   LIBS lumora_webinstaller_core lumora_utility)
