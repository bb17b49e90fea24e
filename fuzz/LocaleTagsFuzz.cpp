// Lists of locale tags of any content: the first line is a preference list,
// the other lines are tags. Each tag is parsed, the list is ordered by the
// preferences and by the user's own languages, and the result must still be
// the same tags.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "installengine/db/LocaleId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  const std::string preferences = lines.front();
  std::vector<const char*> tags;
  for (size_t i = 1; i < lines.size(); ++i) {
    LocaleId id;
    id.fromString(lines[i].c_str());
    id.getName();
    id.getParentName();
    tags.push_back(lines[i].c_str());
  }
  tags.push_back(nullptr);
  const std::vector<const char*> before(tags);
  const int moved = SortLocalesByPreference(tags.data(), CLocaleList(preferences.c_str()));
  const int ownMoved = MuiSortLocalesFlavoredTop(tags.data());
  const int count = static_cast<int>(tags.size()) - 1;
  std::vector<const char*> a(before.begin(), before.end() - 1);
  std::vector<const char*> b(tags.begin(), tags.end() - 1);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (moved < 0 || moved > count || ownMoved < 0 || ownMoved > count || a != b ||
      tags.back() != nullptr)
    std::abort();
  return 0;
}
