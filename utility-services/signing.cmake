# Code-signing checks: the maker's signing identities are a build setting
# (subject names of the signing certificates, lower case, without commas and
# periods, separated by "|").
set(LUMORA_ZARVO_SIGNERS "zarvo systems incorporated|zarvo systems inc|zarvo inc"
    CACHE STRING "Signing identities accepted as the maker's")
target_compile_definitions(lumora_utility_services PRIVATE
  LUMORA_ZARVO_SIGNERS="${LUMORA_ZARVO_SIGNERS}")
target_link_libraries(lumora_utility_services PUBLIC lumora_platform_task)
# The signature tests start the codesign stand-in.
add_dependencies(utility_services_tests standin_codesign)
target_compile_definitions(utility_services_tests PRIVATE
  CODESIGN_STANDIN="$<TARGET_FILE:standin_codesign>")
