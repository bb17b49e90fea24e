# The single-stream tests compress their answers with zlib.
if(TARGET download_tests)
  target_link_libraries(download_tests PRIVATE ZLIB::ZLIB)
endif()
