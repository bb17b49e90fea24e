# The product install database's top-level list, inserts and busy waits
# against the sqlite3 shell.
find_package(SQLite3 REQUIRED)
lumora_benchmark(installdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/InstallDbBench.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/TopLevelPeer.c
                 LIBS lumora_installengine_db lumora_testing SQLite::SQLite3)
