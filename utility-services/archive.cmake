# Archive extraction: minizip reads the ZIP, liblzma decodes raw LZMA2 entries.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(LIBLZMA REQUIRED IMPORTED_TARGET liblzma)
target_link_libraries(lumora_utility_services PRIVATE PkgConfig::MINIZIP PkgConfig::LIBLZMA)
