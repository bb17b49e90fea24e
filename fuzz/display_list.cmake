# The graphics tool's display list (a child's output) through the hardware
# summary's reader.
lumora_fuzz_target(display_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisplayListFuzz.cpp
                   LIBS lumora_webinstaller_ui)
