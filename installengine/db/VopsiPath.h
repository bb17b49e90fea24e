#pragma once
// Path helpers of the legacy payload database: where its folder lies, and
// how that folder is made and protected. Paths are UTF-8 texts; results are
// the store's status values (VopsiDataStore.h) or bools.

#include <string>

// Longest path the helpers form, in bytes.
constexpr size_t kVopsiMaxPath = 1024;

// The local domain's Application Support folder + "/Zarvo".
bool vopsiDbPath(std::string& out);
// base + "/" + tail (one slash between, the tail's leading slashes dropped);
// false with `out` untouched when the two together exceed kVopsiMaxPath.
bool vopsiPathAppend(const std::string& base, const std::string& tail, std::string& out);
// The parent as dirname gives it.
bool vopsiPathParent(const std::string& path, std::string& out);
// lstat: links are never followed.
bool vopsiPathExists(const std::string& path);
bool vopsiFileExists(const std::string& path);
bool vopsiDirectoryExists(const std::string& path);
// Makes the folder and its missing parents.
int vopsiCreatePath(const std::string& folder);
// One folder; only the superuser creates folders here.
int vopsiCreateDirectory(const std::string& folder);
// Owner root:80 (as root) and modes 0755/0644, or 01777/0666 when shared.
// Failures are ignored: always 0.
int vopsiSetDbAccess(const std::string& folder, const std::string& fileName, bool shared);
// A flush hook; the file system needs no help here.
void vopsiFlushFileBuffers(const std::string& path);
