#pragma once
// What the workspace and Launch Services answer about installed applications:
// the application bundles ("*.app" folders holding "Contents/Info.plist")
// found under the system root. There is no registration database; every
// question scans the search folders again, so the answer is always current.
//
// Search order, which decides the "first" application:
//   1. /Applications (without its Utilities folder)
//   2. /Applications/Utilities
//   3. for every home, the console user's first and then the other folders of
//      /Users but Shared in name order: ~/Applications, then ~/.Trash (the
//      workspace knows applications in the trash too; callers that mind
//      filter them).
// Within a search folder, shallower bundles come first, names in byte order
// at each depth; bundles lie at most kMaxDepth folders deep, links and
// hidden folders are not entered, and nothing inside a bundle is searched.

#include <string>
#include <utility>
#include <vector>

namespace lumora::platform::apps {

constexpr int kMaxDepth = 5;

std::vector<std::string> searchFolders();

// Every application bundle, in search order.
std::vector<std::string> applications();

// The first application whose CFBundleIdentifier is `bundleId`; empty when none.
[[nodiscard]] std::string applicationForBundleIdentifier(const std::string& bundleId);

// The applications whose CFBundleDocumentTypes list the extension of the
// document's name (letter case ignored), in search order; none for a name
// without an extension.
std::vector<std::string> applicationsForDocument(const std::string& documentPath);

// The string entries of the bundle's information dictionary, keys and values
// as UTF-8. False when the path is no folder or holds no dictionary.
[[nodiscard]] bool infoDictionaryStrings(const std::string& bundlePath,
                           std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace lumora::platform::apps
