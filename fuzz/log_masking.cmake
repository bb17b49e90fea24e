# The log's secret filter and masking over any message text.
lumora_fuzz_target(log_masking
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogMaskingFuzz.cpp ${PROJECT_SOURCE_DIR}/utility/LogSecrets.cpp)
