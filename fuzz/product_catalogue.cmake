# The web-install catalogue choice over arbitrary catalogues, and the
# embedded package JSON reader.
lumora_fuzz_target(product_catalogue SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProductCatalogueFuzz.cpp
                   LIBS lumora_installengine_ui)
