#pragma once
// Inflating what a test, a benchmark or the services simulator received
// gzipped.

#include <optional>
#include <string>

namespace lumora::testing {

// The text of `in` when it is exactly one complete gzip stream (nothing
// after it), otherwise nothing.
std::optional<std::string> gunzip(const std::string& in);

}  // namespace lumora::testing
