/*
 * Finds application bundles by walking a list of folders and answers questions about them from
 * their Info.plist. searchFolders gives the starting points, scan collects the bundles below each,
 * and the lookups by identifier or document filter that list. Nothing is cached, so each lookup
 * walks the folders and loads the property lists again. The order of the folders decides the order
 * of the results, and so which of two equal bundles is found first.
 */
#include "platform/appregistry/AppRegistry.h"

#include <dirent.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"

namespace lumora::platform::apps {
namespace {

// lstat does not follow symbolic links, so a link to a folder is no folder here. This keeps the
// scan from leaving its tree or running in circles through a link.
bool isFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The length test refuses a name that is just ".app"; case does not matter, so "Tool.APP" counts.
bool isAppName(const std::string& name) {
  return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".app";
}

// The folders directly inside `folder`, by name.
std::vector<std::string> subfolders(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that is missing or cannot be opened simply has no subfolders, so callers need not
  // test for it.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (isFolder(folder + "/" + name)) names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting makes the scan results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Plist> infoDictionary(const std::string& bundlePath) {
  if (!isFolder(bundlePath)) return std::nullopt;
  auto info = Plist::load(bundlePath + "/Contents/Info.plist");
  if (!info || !info->isDict()) return std::nullopt;
  return info;
}

// Breadth first below `top`, skipping the folders in `skip`.
void scan(const std::string& top, const std::vector<std::string>& skip,
          std::vector<std::string>& out) {
  // Each round handles one depth and gathers the folders for the next, so bundles nearer the top
  // come first. Depth 1 looks at what lies directly in top.
  std::vector<std::string> level{top};
  for (int depth = 1; depth <= kMaxDepth && !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& folder : level) {
      for (const std::string& name : subfolders(folder)) {
        const std::string path = folder + "/" + name;
        // The search folders themselves are passed as skip: Applications/Utilities is a starting
        // point of its own, and without this its bundles would be listed twice.
        if (std::find(skip.begin(), skip.end(), path) != skip.end()) continue;
        if (isAppName(name)) {
          // A bundle is never entered, so applications nested inside it are not reported. One
          // without a readable Info.plist is dropped altogether.
          if (infoDictionary(path)) out.push_back(path);
        } else if (name[0] != '.') {
          next.push_back(path);
        }
      }
    }
    level.swap(next);
  }
}

std::string extensionOf(const std::string& path) {
  // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
  // "/a.b/Report.TXT" gives "txt" and "/a.b/Report" gives an empty text.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}

bool opensExtension(const Plist& info, const std::string& extension) {
  plist_t types = plist_dict_get_item(info.raw(), "CFBundleDocumentTypes");
  if (!types || plist_get_node_type(types) != PLIST_ARRAY) return false;
  for (uint32_t i = 0; i < plist_array_get_size(types); ++i) {
    plist_t type = plist_array_get_item(types, i);
    if (plist_get_node_type(type) != PLIST_DICT) continue;
    // The array item still belongs to info, hence the copy for the wrapper. The extension passed
    // in is already in lower case, so the bundle's entries alone are converted.
    for (const std::string& e : Plist(plist_copy(type)).getStringArray("CFBundleTypeExtensions"))
      if (lower(e) == extension) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> searchFolders() {
  std::vector<std::string> folders{sysPath("/Applications"), sysPath("/Applications/Utilities")};
  std::vector<std::string> homes;
  users::ConsoleUser console;
  // The console user's home goes in first, which ranks that user's applications before those of
  // other users.
  if (users::consoleUser(console)) {
    const std::string home = userHome(console.name);
    if (!home.empty()) homes.push_back(home);
  }
  const std::string usersFolder = sysPath("/Users");
  for (const std::string& name : subfolders(usersFolder)) {
    if (name == "Shared") continue;  // the machine's shared folder is nobody's home
    const std::string home = usersFolder + "/" + name;
    // The console user's home normally turns up again below Users and must not be listed twice.
    if (std::find(homes.begin(), homes.end(), home) == homes.end()) homes.push_back(home);
  }
  for (const std::string& home : homes) {
    // These folders need not exist. The trash is a starting point here, so the scan's rule against
    // names with a leading dot does not shut it out.
    folders.push_back(home + "/Applications");
    folders.push_back(home + "/.Trash");
  }
  return folders;
}

std::vector<std::string> applications() {
  const std::vector<std::string> folders = searchFolders();
  std::vector<std::string> out;
  for (const std::string& folder : folders) scan(folder, folders, out);
  return out;
}

std::string applicationForBundleIdentifier(const std::string& bundleId) {
  for (const std::string& app : applications()) {
    auto info = infoDictionary(app);
    // A bundle without an identifier gives nullopt, which does not equal even an empty bundleId.
    if (info && info->getString("CFBundleIdentifier") == bundleId) return app;
  }
  return std::string();
}

std::vector<std::string> applicationsForDocument(const std::string& documentPath) {
  std::vector<std::string> out;
  const std::string extension = extensionOf(documentPath);
  // A document without an extension matches no application, and the walk over the folders is
  // spared.
  if (extension.empty()) return out;
  for (const std::string& app : applications()) {
    auto info = infoDictionary(app);
    if (info && opensExtension(*info, extension)) out.push_back(app);
  }
  return out;
}

bool infoDictionaryStrings(const std::string& bundlePath,
                           std::vector<std::pair<std::string, std::string>>& entries) {
  // Strings are appended to entries, which is not cleared first; when the dictionary cannot be
  // read, entries stays as it was. Values of other types are passed over.
  auto info = infoDictionary(bundlePath);
  if (!info) return false;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(info->raw(), &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(info->raw(), it, &key, &value);
    // A null key marks the end of the dictionary.
    if (!key) break;
    if (value && plist_get_node_type(value) == PLIST_STRING) {
      char* text = nullptr;
      plist_get_string_val(value, &text);
      entries.emplace_back(key, text ? text : "");
      // libplist hands out the text, the key and the iterator as allocated memory that the caller
      // frees, while value still belongs to the dictionary and must not be freed.
      free(text);
    }
    free(key);
  }
  free(it);
  return true;
}

}  // namespace lumora::platform::apps
