# The web installer's embedded product details: marker search, Base64, JSON copy.
lumora_fuzz_target(embedded_details SOURCES ${CMAKE_CURRENT_LIST_DIR}/EmbeddedDetailsFuzz.cpp
                   LIBS lumora_webinstaller_core lumora_utility)
