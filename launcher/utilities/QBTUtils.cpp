/*
 * Supplies the launcher's localised texts, its shared log and a few conversions. A dictionary is
 * loaded once from the application bundle, then getKstring looks texts up as UTF-8 and
 * updateString fills in their placeholders. Log lines from this code, from logMessage and from the
 * utility library's callback meet in one static logger, guarded by loggerMutex.
 */
#include "launcher/utilities/QBTUtils.h"

#include <fstream>
#include <vector>

#include "platform/dialogs/Dialogs.h"
#include "utility/FileUtils.h"
#include "utility/LocalizationUtils.h"
#include "utility/LogHooks.h"
#include "utility/ProcessUtils.h"
#include "utility/Utf8.h"

using KIVAUtils::FileUtils;

kiva::Logger QBTUtils::logger("QBT", "", "Download", "QBT", "QBTUtils");
std::mutex QBTUtils::loggerMutex;

namespace {

const char* const kCaller = "QBTUtils";

// The text goes through "%s" so that a percent sign in it is not taken as a format. The mutex is
// not recursive: a caller must not hold it already.
void logAt(int32_t level, const char* text) {
  std::lock_guard<std::mutex> hold(QBTUtils::loggerMutex);
  QBTUtils::logger.log(level, kCaller, "", "%s", text);
}

std::string dictionaryPath(const std::string& bundle, const std::string& locale) {
  return bundle + "/Contents/Resources/Dictionary/" + locale + "/stringTable.zdct";
}

// Bridges the utility library's callback shape (void result) to logMessage.
void forwardToLogMessage(int32_t level, const char* module, const char* component,
                         const char* text1, const char* text2, const char* format, ...)
    KIVA_PRINTF(6, 7);

}  // namespace

QBTUtils::QBTUtils() : dictionary_(std::make_unique<tekvane::Dictionary>()) {}

QBTUtils::~QBTUtils() = default;

// Both arguments are ignored; the bundle is that of the running application and the locale comes
// from the system.
bool QBTUtils::initKStringDict(const std::string&, const std::string&) {
  std::string bundle;
  // No bundle, no dictionary of ours: the texts keep their English defaults.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, bundle)) {
    logAt(40, "Error finding the application bundle. Defaulting to english.");
    return false;
  }
  return initKStringDictOfBundle(bundle);
}

bool QBTUtils::initKStringDictOfBundle(const std::string& bundlePath) {
  std::string locale;
  if (!KIVAUtils::LocalizationUtils::GetOSLocale(locale) || locale.empty()) locale = "en_US";
  std::string path = dictionaryPath(bundlePath, locale);
  // The system locale is tried first, then en_US; only when both files are missing does the load
  // fail.
  if (!FileUtils::PathExists(path)) {
    logAt(40, "Error finding locale language dictionary file. Defaulting to english.");
    logAt(40, "Searching for en_US locale dictionary.");
    path = dictionaryPath(bundlePath, "en_US");
    if (!FileUtils::PathExists(path)) {
      logAt(50, "Error finding english dictionary file.");
      return false;
    }
  }
  std::ifstream stream(path, std::ios::binary);
  // The reader takes a failed stream without a word and would leave an empty
  // dictionary reported as read: a file that cannot be opened fails here.
  bool read = static_cast<bool>(stream);
  try {
    if (read) dictionary_->Read(&stream);
  } catch (...) {
    read = false;
  }
  if (!read) {
    logAt(50, "Error opening locale language dictionary file.");
    return false;
  }
  logAt(20, "Dictionary reading successful.");
  return true;
}

void QBTUtils::getKstring(const std::string& key, std::string& output) const {
  const tekvane::KString text = dictionary_->Lookup(key.c_str(), nullptr);
  // The size includes the closing zero unit: "abc" reports 4 and 3 units are converted. The buffer
  // has at least one unit, so a size of 0 still gives a valid pointer and an empty output.
  const size_t size = text.GetUnicodeSize();
  std::vector<uint16_t> units(size ? size : 1, 0);
  text.GetUnicode(units.data(), units.size(), false);
  output = launcher::utf16ToUtf8(units.data(), size ? size - 1 : 0);
}

// Replaces the first placeholder, both markers included. With name "N" and value "48", "Code
// @#N@#." has its start at 5 and its end at 8, so five characters go and "Code 48." is left.
// Without a complete placeholder the text comes back unchanged.
std::string QBTUtils::updateString(const std::string& text, const std::string& value,
                                   const std::string& name) {
  const std::string marker = "@#" + name;
  const size_t start = text.find(marker);
  if (start == std::string::npos) return text;
  // The closing "@#" is searched from the marker's second character on: an
  // empty name needs a second "@#", a named marker's name is passed over.
  const size_t end = text.find("@#", start + 1);
  if (end == std::string::npos) return text;
  std::string result = text;
  result.replace(start, end + 2 - start, value);
  return result;
}

bool QBTUtils::utilGetScreenDPI(int& horizontal, int& vertical) const {
  const auto resolution = lumora::platform::dialogs::mainScreenResolution();
  // The cast drops any fraction, and the result is true whatever the screen reports.
  horizontal = static_cast<int>(resolution.width);
  vertical = static_cast<int>(resolution.height);
  return true;
}

void QBTUtils::openURL(const std::string& url) const {
  KIVAUtils::ProcessUtils::OpenURL(url, false);
}

namespace {

// The component change and its line are one step under the logger's mutex.
void logMessageV(int32_t level, const char* module, const char* component, const char* text5,
                 const char* format, va_list args) {
  std::lock_guard<std::mutex> hold(QBTUtils::loggerMutex);
  QBTUtils::logger.setComponent(component ? component : "");
  QBTUtils::logger.logit(level, text5 ? text5 : "", module ? module : "", format, args);
}

}  // namespace

// The unnamed fourth parameter is not logged. A null format writes nothing, and the return value
// is 0 in either case.
int logMessage(int32_t level, const char* module, const char* component, const char*,
               const char* text5, const char* format, ...) {
  if (!format) return 0;
  va_list args;
  va_start(args, format);
  logMessageV(level, module, component, text5, format, args);
  va_end(args);
  return 0;
}

namespace {

// Variable arguments cannot be passed on to logMessage itself, so this starts its own list and
// joins it at logMessageV.
void forwardToLogMessage(int32_t level, const char* module, const char* component,
                         const char*, const char* text2, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  logMessageV(level, module, component, text2, format, args);
  va_end(args);
}

}  // namespace

namespace launcher {

bool installLogMessage() {
  return KIVAUtils::SetLogger(&forwardToLogMessage, nullptr);
}

// Converts exactly `count` units, and a zero unit does not end the text. A surrogate pair becomes
// one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
std::string utf16ToUtf8(const uint16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      // The low half has been used up; without this step it would be met again as an unpaired
      // surrogate.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner, also a high one at the very end, becomes the replacement
      // character, as UTF-8 has no form for it.
      cp = 0xFFFD;
    }
    KIVAUtils::appendUtf8(out, cp);
  }
  return out;
}

}  // namespace launcher
