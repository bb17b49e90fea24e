# The event-tracking acknowledgement.
lumora_fuzz_target(evq_ack SOURCES ${CMAKE_CURRENT_LIST_DIR}/EvqAckFuzz.cpp LIBS lumora_utility)
