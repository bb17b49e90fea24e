#pragma once
// The names of the package library's status codes and of the download
// engine's error codes, which the event tracking puts into its fields.

#include <cstdint>
#include <map>
#include <string>

namespace KIVAUtils {

const std::map<int32_t, std::string>& packageStatusNames();
const std::map<int32_t, std::string>& downloadErrorNames();

}  // namespace KIVAUtils
