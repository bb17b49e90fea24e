# The install engine's message gateway between two processes, against a raw
# FIFO echo.
lumora_benchmark(gateway SOURCES ${CMAKE_CURRENT_LIST_DIR}/GatewayBench.cpp
                 LIBS lumora_installengine_core lumora_testing)
add_dependencies(gateway_bench installengine_gateway_probe)
target_compile_definitions(gateway_bench PRIVATE
  GATEWAY_PROBE="$<TARGET_FILE:installengine_gateway_probe>")
