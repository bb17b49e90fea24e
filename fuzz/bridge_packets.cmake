# The named-pipe bridge's packet decoder.
lumora_fuzz_target(bridge_packets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BridgePacketFuzz.cpp
          ${PROJECT_SOURCE_DIR}/utility-services/bridge/CBPacketFormat.cpp)
