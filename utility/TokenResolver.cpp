/*
 * Expands delimited tokens by finding a closing delimiter, looking up the name before it, splicing
 * in the value and scanning again from the start. Lookup tries the resolver's cache first and a
 * fixed name table second. Table values may name other tokens, and storing one in the cache calls
 * back into ResolveToken. FileUtils::ResolveToken wraps this with square brackets and a new
 * resolver per call, so its cache lasts for one text.
 */
#include "utility/TokenResolver.h"

#include "platform/root/SystemRoot.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"

namespace lp = lumora::platform;

namespace KIVAUtils {
namespace {

// Every examined token is one pass; a replacement restarts the scan.
constexpr int kMaxPasses = 30;

enum class LocalFolder { Applications, Users, Library, Documents };

// The machine-wide ("local domain") standard folders, looked up without
// creating anything. The local domain has no documents folder.
bool LocalSearchPath(LocalFolder folder, std::string& path) {
  switch (folder) {
    case LocalFolder::Applications: path = lp::sysPath("/Applications"); return true;
    case LocalFolder::Users: path = lp::sysPath("/Users"); return true;
    case LocalFolder::Library: path = lp::sysPath("/Library"); return true;
    case LocalFolder::Documents: return false;
  }
  return false;
}

// The "User" tokens run as the console user, though every lookup they make
// is in the local domain.
bool UserLibraryToken(const char* suffix, std::string& value) {
  // Has to stay in scope until the lookup is done. The inner call resolves the text fully, so the
  // caller gets a plain path.
  SwitchToLoginUser asLoginUser;
  return FileUtils::ResolveToken(std::string("[Library]") + suffix, value, false);
}

}  // namespace

TokenResolver::TokenResolver(bool flag, char open, char close)
    : open_(open), close_(close), flag_(flag) {}

// Pairing the first closing delimiter with the nearest opening one before it picks the innermost
// token. For [FontsFolder]/a the first pass gives [Library]/Fonts/a, and the second replaces
// [Library], which is in the cache by then. An unknown name is stepped over.
std::string TokenResolver::ResolveToken(const std::string& text) {
  std::string work = text;
  size_t close = work.find(close_);
  if (close == std::string::npos) return work;
  int counter = kMaxPasses;
  for (;;) {
    size_t next = close + 1;
    // The last opening delimiter at or before this closing one.
    size_t open = std::string::npos;
    // With one character for both ends, a search from close would find close itself. In %Library%
    // the delimiter at 0 has nothing before it and counts as stray; the one at 8 pairs with 0 and
    // yields the 7 letters between.
    if (open_ != close_)
      open = work.rfind(open_, close);
    else if (close > 0)
      open = work.rfind(open_, close - 1);
    if (open != std::string::npos) {
      std::string value;
      if (GetTokenValue(work.substr(open + 1, close - open - 1), value)) {
        work.replace(open, close - open + 1, value);
        next = 0;  // the value may hold tokens of its own
      }
    } else {
      counter = kMaxPasses;  // a stray closing delimiter
    }
    close = next < work.size() ? work.find(close_, next) : std::string::npos;
    // Tested after the work, so a counter starting at 30 allows 30 passes, not 29.
    if (close == std::string::npos || counter == 1) break;
    --counter;
  }
  return work;
}

bool TokenResolver::GetTokenValue(const std::string& name, std::string& value) {
  auto cached = tokenCache_.find(name);
  if (cached != tokenCache_.end()) {
    value = cached->second;
    return true;
  }
  if (!ComputeTokenValue(name, value)) return false;
  AddTokenValue(name, value);
  return true;
}

void TokenResolver::AddTokenValue(const std::string& name, const std::string& value) {
  // Resolving before storing means the table must stay free of cycles: a token whose value led
  // back to itself would recurse without end, as it is not cached yet.
  tokenCache_[name] = ResolveToken(value);
}

bool TokenResolver::ComputeTokenValue(const std::string& name, std::string& value) {
  value.clear();
  if (name == "ZarvoCommon") value = "[Common]/Zarvo";
  else if (name == "ZarvoProgramFiles") value = "[ProgramFiles]";
  else if (name == "Utilities") value = "[ProgramFiles]/Utilities";
  else if (name == "FontsFolder") value = "[Library]/Fonts";
  else if (name == "Common") value = "[Library]/Application Support";
  else if (name == "ProgramFiles") return LocalSearchPath(LocalFolder::Applications, value);
  else if (name == "SharedApplicationData") value = "[Common]";
  else if (name == "SharedDocuments") return LocalSearchPath(LocalFolder::Users, value);
  else if (name == "Library") return LocalSearchPath(LocalFolder::Library, value);
  else if (name == "LibraryPreferences") value = "[Library]/Preferences";
  else if (name == "ScriptingAdditions") value = "[Library]/ScriptingAdditions";
  else if (name == "InternetPlugins") value = "[Library]/Internet Plug-Ins";
  else if (name == "ColorSyncProfiles") value = "[Library]/ColorSync";
  else if (name == "UserInternetPlugins") return UserLibraryToken("/Internet Plug-Ins", value);
  else if (name == "UserPreferences") return UserLibraryToken("/Preferences", value);
  else if (name == "UserCommon") return UserLibraryToken("/Application Support", value);
  else if (name == "UserDocuments") {
    SwitchToLoginUser asLoginUser;
    // The lookup fails, yet the name counts as known and becomes empty text; [UserDocuments] alone
    // makes FileUtils::ResolveToken return false.
    if (!LocalSearchPath(LocalFolder::Documents, value)) value.clear();
    return true;
  } else if (name == "UserHome") {
    SwitchToLoginUser asLoginUser;
    return LocalSearchPath(LocalFolder::Users, value);
  } else if (name == "Temp") value = lp::sysPath("/tmp");
  else return false;
  return true;
}

bool FileUtils::ResolveToken(const std::string& text, std::string& resolved, bool flag) {
  TokenResolver resolver(flag, '[', ']');
  resolved = resolver.ResolveToken(text);
  return !resolved.empty();
}

}  // namespace KIVAUtils
