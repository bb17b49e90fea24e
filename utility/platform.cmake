# The platform layer under files, folders, users and processes.
target_link_libraries(lumora_utility PUBLIC lumora_platform_users lumora_platform_folders
  lumora_platform_volumes lumora_platform_fileflags lumora_platform_processes
  lumora_platform_fileio)
