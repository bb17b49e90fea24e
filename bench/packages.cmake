# A 1 GiB package from nginx: overlapped extraction, download then extract,
# and aria2c followed by bsdtar.
lumora_benchmark(package SOURCES ${CMAKE_CURRENT_LIST_DIR}/PackageBench.cpp
                 LIBS lumora_download_packages lumora_services_sim lumora_testing_net)

# Peak memory of extracting one LZMA2 package archive (beside xz: scripts/lzma2-peak-memory).
lumora_benchmark(lzma2_extract SOURCES ${CMAKE_CURRENT_LIST_DIR}/Lzma2Extract.cpp
                 LIBS lumora_utility_services_archives)

# Package-download mode: the workflow's download state on a 1 GiB package
# from nginx, against curl -o (wall and CPU time).
lumora_benchmark(package_mode SOURCES ${CMAKE_CURRENT_LIST_DIR}/PackageModeBench.cpp
                 LIBS lumora_installengine_ui lumora_testing_net)
