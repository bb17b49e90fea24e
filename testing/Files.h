#pragma once
// Whole-file reads for tests and their servers.

#include <string>
#include <vector>

namespace lumora::testing {

// The file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

// Every log under `root` (a file in a Logs folder, or named *.log) that holds
// `text`: where a secret must never be found.
std::vector<std::string> logsHolding(const std::string& root, const std::string& text);

}  // namespace lumora::testing
