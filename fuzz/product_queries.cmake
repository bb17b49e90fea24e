# Products service answers through the web installer's product queries.
lumora_fuzz_target(product_queries SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProductQueriesFuzz.cpp
                   LIBS lumora_webinstaller_ui lumora_platform_root)
