# Archive extraction and segment validation against bsdtar, unzip, xz and sha256sum.
lumora_benchmark(verification SOURCES ${CMAKE_CURRENT_LIST_DIR}/VerificationBench.cpp
                 LIBS lumora_utility_services_archives lumora_utility_services_validators lumora_testing)
