/*
 * Reads files in one go and searches the logs of a folder tree for a text; an unreadable log
 * counts as empty in that search.
 */
#include "testing/Files.h"

#include <filesystem>

#include "platform/fileio/FileIO.h"

namespace lumora::testing {

std::string readWholeFile(const std::string& path) {
  std::string content;
  if (!platform::fileio::readFile(path, content)) content.clear();
  return content;
}

std::vector<std::string> logsHolding(const std::string& root, const std::string& text) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    const std::string name = it->path().string();
    // The slashes on both sides match a whole folder name: a/Logs/x.txt passes, while
    // a/MyLogs/x.txt would need the .log extension.
    if (name.find("/Logs/") == std::string::npos && it->path().extension() != ".log") continue;
    if (readWholeFile(name).find(text) != std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace lumora::testing
