# Public and private key texts and recoverable signatures over arbitrary Base64.
lumora_fuzz_target(signature_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignatureFuzz.cpp
                   LIBS lumora_utility_services_crypto lumora_testing)
