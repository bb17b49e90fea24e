#pragma once
// The path of a file command's request and the folders the file commands
// may act in.

#include <string>

#include "moduleinterface/MessageObject.h"

namespace core {

// The `//filePath` text; false (logged at WARN by `component` under the
// command's `name`) when the data does not parse or names no path.
bool takeFilePath(const char* component, const char* name, const char* noPathText, const MessageObject& request,
                  std::string& path);
// Inside the login user's home, the maker's common folders or the root's
// tmp, once links are resolved.
bool isReadablePath(const std::string& path);

}  // namespace core
