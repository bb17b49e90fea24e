# Mach-O and ELF readers: library versions and architectures.
lumora_fuzz_target(binary_images SOURCES ${CMAKE_CURRENT_LIST_DIR}/BinaryImageFuzz.cpp
                   LIBS lumora_utility lumora_platform_system)
