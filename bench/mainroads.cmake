# The main roads, each step's time split into the pauses the design fixes and
# the rest: 16 small packages in process, and the demos as child programs.
lumora_benchmark(main_roads SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainRoadsBench.cpp
                 LIBS lumora_download_packages lumora_services_sim lumora_testing_net)
add_dependencies(main_roads_bench package-demo engine-demo launcher-demo webinstaller-demo)
target_compile_definitions(main_roads_bench PRIVATE
  LUMORA_PACKAGE_DEMO="$<TARGET_FILE:package-demo>"
  LUMORA_ENGINE_DEMO="$<TARGET_FILE:engine-demo>"
  LUMORA_LAUNCHER_DEMO="$<TARGET_FILE:launcher-demo>"
  LUMORA_WEBINSTALLER_DEMO="$<TARGET_FILE:webinstaller-demo>")
