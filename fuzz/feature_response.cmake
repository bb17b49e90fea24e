# Feature service answers and their JSON and XML values through the web
# installer's feature flags.
lumora_fuzz_target(feature_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/FeatureResponseFuzz.cpp
                   LIBS lumora_webinstaller_ui lumora_platform_root)
