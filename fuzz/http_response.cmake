# HTTP answers: header lines, cookies, authentication challenges, byte ranges.
lumora_fuzz_target(http_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpResponseFuzz.cpp
                   LIBS lumora_download_engine_internals lumora_platform_http lumora_platform_root)
