#pragma once
// The symbolic folder keys of driver files and the property bag.

#include <string>

#include "installengine/core/FileSystemPath.h"

class FolderResolver {
 public:
  // The folder of `key` (compared exactly, letter case included). False with
  // `out` untouched for an unknown key or a base folder that cannot be
  // resolved. User folders are the login user's, also in an elevated run.
  static bool ExpandPathKey(const std::string& key, FileSystemPath& out);
};
