#pragma once
// AppleDouble files (the "._name" entries that archives made on macOS keep
// below __MACOSX/): their Finder info, resource fork and extended attributes
// become user extended attributes of the file they describe, named
// "user." + the macOS attribute name ("user.com.apple.FinderInfo",
// "user.com.apple.ResourceFork", "user.com.apple.quarantine", ...).

#include <string>
#include <vector>

namespace KIVAUtils::AppleDouble {

struct Attribute {
  std::string name;  // the macOS name, without "user."
  std::string value;
};

// Parses an AppleDouble file. False, with `error` set, when it is damaged.
bool parse(const std::string& data, std::vector<Attribute>& attributes, std::string& error);

// Applies the attributes to the open file or folder `fd`. Attributes the file
// system cannot hold (no user attributes, value too large) are left out and
// named in `skipped`; any other failure gives false with `error` set.
bool apply(int fd, const std::vector<Attribute>& attributes, std::string& skipped,
           std::string& error);

}  // namespace KIVAUtils::AppleDouble
