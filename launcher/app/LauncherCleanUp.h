#pragma once
// The clean-up after an update run: the bundle, the package library beside
// it and the folder that held both are deleted, but only when that folder
// lies inside the root's tmp, the desktop common folder or the desktop app's
// folder (canonical paths), is none of them itself and holds no link.

#include <string>

namespace launcher {
void runUpdateCleanUp();
// The check above for the folder that holds the bundle.
bool updateFolderMayBeDeleted(const std::string& folder);
}  // namespace launcher
