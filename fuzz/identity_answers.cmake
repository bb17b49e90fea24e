# The identity service's profile and the permission service's tracking flag.
lumora_fuzz_target(identity_answers SOURCES ${CMAKE_CURRENT_LIST_DIR}/IdentityAnswerFuzz.cpp
                   LIBS lumora_meridot_service)
