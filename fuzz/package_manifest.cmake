# Whole manifests, single asset elements and asset addresses.
lumora_fuzz_target(package_manifest SOURCES ${CMAKE_CURRENT_LIST_DIR}/PackageManifestFuzz.cpp
                   LIBS lumora_download_packages)
