# Resume files of segmented downloads.
lumora_fuzz_target(resume_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/ResumeFileFuzz.cpp
                   LIBS lumora_download_engine_internals)
