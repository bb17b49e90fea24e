# The web installer's gateway packets at the receiver: init, view and proxy
# XML and the record payloads, in the parent and in the child.
lumora_fuzz_target(gateway_packets SOURCES ${CMAKE_CURRENT_LIST_DIR}/GatewayPacketFuzz.cpp
                   LIBS lumora_webinstaller_ui)
