# Whole downloads from nginx on loopback: the engine against aria2c and curl.
add_executable(dle_fetch ${CMAKE_CURRENT_LIST_DIR}/DownloadFetch.cpp)
target_compile_options(dle_fetch PRIVATE ${LUMORA_WARNINGS})
target_link_libraries(dle_fetch PRIVATE lumora_download_engine)
lumora_benchmark(download SOURCES ${CMAKE_CURRENT_LIST_DIR}/DownloadBench.cpp
                 LIBS lumora_testing_net)
add_dependencies(download_bench dle_fetch)
target_compile_definitions(download_bench PRIVATE DLE_FETCH_PROGRAM="$<TARGET_FILE:dle_fetch>")
