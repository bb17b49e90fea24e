# Operating-system queries answer from the platform's system facts.
target_link_libraries(lumora_utility PUBLIC lumora_platform_system)
