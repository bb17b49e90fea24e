lumora_fuzz_target(locale_tags SOURCES ${CMAKE_CURRENT_LIST_DIR}/LocaleTagsFuzz.cpp
                   LIBS lumora_installengine_db)
