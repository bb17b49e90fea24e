# The HTTP connector runs on the platform's network layer.
target_link_libraries(lumora_utility_services PUBLIC lumora_platform_http)
if(TARGET utility_services_tests)
  target_link_libraries(utility_services_tests PRIVATE ZLIB::ZLIB)
endif()
