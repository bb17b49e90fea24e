# XML documents: libxml2 (the system parser) and pugixml.
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
find_package(pugixml REQUIRED)
target_link_libraries(lumora_utility PUBLIC PkgConfig::LIBXML2 pugixml::pugixml)
