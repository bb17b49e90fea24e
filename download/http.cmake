# The HTTP range communicator runs on the platform's network layer.
target_link_libraries(lumora_download PUBLIC lumora_platform_http lumora_platform_users)
