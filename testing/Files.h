#pragma once
// Whole-file reads for tests and their servers.

#include <string>

namespace lumora::testing {

// The file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

}  // namespace lumora::testing
