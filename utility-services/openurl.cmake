# The open-an-address tests start the `open` stand-in, which records the address.
add_dependencies(utility_services_tests standin_open)
target_compile_definitions(utility_services_tests PRIVATE OPEN_STANDIN="$<TARGET_FILE:standin_open>")
