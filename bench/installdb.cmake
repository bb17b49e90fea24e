# The product install database's top-level list, inserts and busy waits
# against the sqlite3 shell.
lumora_benchmark(installdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/InstallDbBench.cpp
                 LIBS lumora_installengine_db lumora_testing)
