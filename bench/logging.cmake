# Lines per second of the file log target against plain appends.
lumora_benchmark(log_target SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTargetBench.cpp
                 LIBS lumora_utility_services_logging lumora_testing)
