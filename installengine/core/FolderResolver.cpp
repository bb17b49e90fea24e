/*
 * Turns a symbolic folder key into a path by scanning a fixed table. The matching row names a base
 * folder type, which FileUtils resolves, and the segments appended below it.
 */
#include "installengine/core/FolderResolver.h"

#include <initializer_list>

#include "utility/FileUtils.h"

namespace {

using KIVAUtils::FileUtils;

// An initializer_list does not own its elements, so rows belong in the static table, whose lists
// last as long as the table does.
struct KeyEntry {
  const char* key;
  FileUtils::PathType base;
  std::initializer_list<const char*> segments;
};

const KeyEntry kKeys[] = {
    {"ZarvoCommon", FileUtils::PATH_TYPE_ZARVO_COMMON, {}},
    {"ZarvoProgramFiles", FileUtils::PATH_TYPE_APPLICATIONS, {}},
    {"Common", FileUtils::PATH_TYPE_APP_SUPPORT, {}},
    {"ProgramFiles", FileUtils::PATH_TYPE_APPLICATIONS, {}},
    {"SharedApplicationData", FileUtils::PATH_TYPE_APP_SUPPORT, {}},
    {"SharedDocuments", FileUtils::PATH_TYPE_USERS_SHARED, {}},
    {"Utilities", FileUtils::PATH_TYPE_UTILITIES, {}},
    {"FontsFolder", FileUtils::PATH_TYPE_LIBRARY, {"Fonts"}},
    {"Library", FileUtils::PATH_TYPE_LIBRARY, {}},
    {"LibraryPreferences", FileUtils::PATH_TYPE_LIBRARY, {"Preferences"}},
    {"ScriptingAdditions", FileUtils::PATH_TYPE_LIBRARY, {"ScriptingAdditions"}},
    {"InternetPlugins", FileUtils::PATH_TYPE_LIBRARY, {"Internet Plug-Ins"}},
    {"ColorSyncProfiles", FileUtils::PATH_TYPE_LIBRARY, {"ColorSync", "Profiles"}},
    {"UserInternetPlugins", FileUtils::PATH_TYPE_USER_LIBRARY, {"Internet Plug-Ins"}},
    {"UserPreferences", FileUtils::PATH_TYPE_USER_LIBRARY, {"Preferences"}},
    {"UserCommon", FileUtils::PATH_TYPE_USER_APP_SUPPORT, {}},
    {"UserDocuments", FileUtils::PATH_TYPE_USER_DOCUMENTS, {}},
    {"UserHome", FileUtils::PATH_TYPE_USER_HOME, {}},
    {"UserDesktop", FileUtils::PATH_TYPE_USER_DESKTOP, {}},
    {"_KIVAHome", FileUtils::PATH_TYPE_ZARVO_COMMON, {}},
};

}  // namespace

bool FolderResolver::ExpandPathKey(const std::string& key, FileSystemPath& out) {
  for (const KeyEntry& entry : kKeys) {
    if (key != entry.key) continue;
    std::string base;
    // A known key whose base cannot be resolved ends the search at once; out is assigned only
    // after the whole path is built.
    if (!FileUtils::GetDirectoryPath(entry.base, base)) return false;
    FileSystemPath path(base);
    // ColorSyncProfiles has two segments: a base of "/Library" grows to "/Library/ColorSync" and
    // then "/Library/ColorSync/Profiles". Rows with an empty list return the base itself.
    for (const char* segment : entry.segments) path.AppendUTF8Segment(segment);
    out = path;
    return true;
  }
  return false;
}
