#pragma once
// Whether a database file is sound, asked before a run relies on it: SQLite
// opens a damaged file without complaint and only a later statement fails,
// by then after files were laid out.

#include <string>

namespace PKRWrapper {

// False when the SQLite file at `path` is damaged (not a database, or its
// own quick check finds a fault), with what SQLite says in `problem`. A
// missing file, and one that is only busy or unreadable to this process, are
// nothing of the kind: true.
bool databaseIsSound(const std::string& path, std::string& problem);

}  // namespace PKRWrapper
