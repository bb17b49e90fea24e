# A small program that the process tests start, list, kill and ask what it is;
# the `open` stand-in is started by the open tests.
add_executable(utility_process_probe tests/helpers/ProcessProbe.cpp)
target_compile_options(utility_process_probe PRIVATE ${LUMORA_WARNINGS})
add_dependencies(utility_tests utility_process_probe standin_open)
target_compile_definitions(utility_tests PRIVATE
  PROCESS_PROBE="$<TARGET_FILE:utility_process_probe>"
  OPEN_STANDIN="$<TARGET_FILE:standin_open>")
