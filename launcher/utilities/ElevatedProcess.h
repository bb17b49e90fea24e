#pragma once
// Starting a program as root through the system's authorisation prompt.

#include <string>
#include <vector>

// Asks for the administrator right (the prompt), then starts `path` with
// `arguments` (argv[1] on; no shell) as root, not waited for. False when the
// right is refused or the start fails.
bool createElevatedProcess(const std::string& path, const std::vector<std::string>& arguments);
