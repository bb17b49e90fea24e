# The helper-tool client: authorisation, blessing and the tool's connection.
target_link_libraries(lumora_utility_services PUBLIC lumora_platform_auth
  lumora_platform_servicemanagement lumora_platform_xpc)
