# Messages through the core module to an applet of a registry of 10 and of
# 500 applets, against the applet's own processMessage called directly.
lumora_benchmark(core SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreBench.cpp LIBS lumora_core lumora_testing)
add_dependencies(core_bench standin_zarvopkr testing_applet_quiet)
target_compile_definitions(core_bench PRIVATE ZARVOPKR_STANDIN="$<TARGET_FILE:standin_zarvopkr>"
                           TEST_APPLET_QUIET="$<TARGET_FILE:testing_applet_quiet>")
