# The launcher's reading of the application list (installation modes 0 and 1)
# and of the desktop app's pipe messages.
lumora_fuzz_target(launcher_lists SOURCES ${CMAKE_CURRENT_LIST_DIR}/LauncherListFuzz.cpp
                   LIBS lumora_launcher_packages lumora_launcher_ipc lumora_launcher_evq)
