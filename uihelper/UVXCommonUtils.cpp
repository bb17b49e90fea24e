/*
 * Prepares the browser's command line, converts lists between V8 and CEF's message form, and
 * compares paths. The command line gets fixed switches first, then those an administrator set in a
 * configuration file. The two conversions mirror each other: SetList walks the elements,
 * SetListValue converts one, and a nested list leads back into SetList.
 */
#include "uihelper/UVXCommonUtils.h"

#include <filesystem>

#include "utility/FileUtils.h"
#include "utility/XMLParser2.h"

using KIVAUtils::FileUtils;

namespace {

struct Switch {
  const char* name;
  const char* value;  // null: a switch without value
};

// The desktop app's pages are written for these, the file-access ones included.
constexpr Switch kFixedSwitches[] = {
    {"use-mock-keychain", nullptr},
    {"force-renderer-accessibility", nullptr},
    {"disable-pinch", nullptr},
    {"js-flags", "--expose-gc"},
    {"disable-site-isolation-trials", nullptr},
    {"disable-webgl", nullptr},
    {"no-experiments", nullptr},
    {"allow-universal-access-from-files", nullptr},
    {"autoplay-policy", "no-user-gesture-required"},
};

// One row carries a setting all the way: the element is read from the configuration file, its text
// is kept under the key, and the command line passes it on as the switch.
struct AdminList {
  const char* elementPath;
  const char* key;
  const char* switchName;
};

constexpr AdminList kAdminLists[] = {
    {"/config/CEF/AuthServerWhitelist", "AuthServerWhitelist", "auth-server-whitelist"},
    {"/config/CEF/AuthNegotiateDelegateWhitelist", "AuthNegotiateDelegateWhitelist",
     "auth-negotiate-delegate-whitelist"},
};

}  // namespace

void UVXCommonUtils::OnBeforeCommandLineProcessing(CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine) return;
  for (const Switch& s : kFixedSwitches) {
    if (s.value)
      commandLine->AppendSwitchWithValue(s.name, s.value);
    else
      commandLine->AppendSwitch(s.name);
  }
  std::map<std::string, std::string> preferences;
  // The result can be ignored: on failure the map stays empty and only the fixed switches apply.
  initializeITAdminPreferences(preferences);
  for (const AdminList& list : kAdminLists) {
    auto it = preferences.find(list.key);
    if (it != preferences.end() && !it->second.empty())
      commandLine->AppendSwitchWithValue(list.switchName, it->second);
  }
}

bool UVXCommonUtils::initializeITAdminPreferences(std::map<std::string, std::string>& preferences) {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_COMMON, path)) return false;
  path += "/KIVA/Configs/ServiceConfig.xml";
  std::string text;
  if (!FileUtils::LoadContentOfFileAtPath(path, text)) return false;
  KIVAUtils::XMLParser2 parser;
  if (!parser.initWithXMLString(text)) return false;
  for (const AdminList& list : kAdminLists) {
    // Erasing first keeps an old value from surviving when the element is gone. The early returns
    // above come before this, so an unreadable file leaves the caller's map as it was.
    preferences.erase(list.key);
    std::string value;
    if (parser.stringValueForXQuery(list.elementPath, value)) preferences[list.key] = value;
  }
  return true;
}

void UVXCommonUtils::SetList(CefRefPtr<CefV8Value> source, CefRefPtr<CefListValue> target) {
  if (!source || !target) return;
  const int length = source->GetArrayLength();
  if (length <= 0) return;
  // Sizing the list first keeps positions stable. Elements of other types, such as objects, are
  // skipped below and leave a null slot: ["a", {}, 3] becomes "a", null, 3.
  target->SetSize(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) SetListValue(target, i, source->GetValue(i));
}

void UVXCommonUtils::SetListValue(CefRefPtr<CefListValue> list, int index,
                                  CefRefPtr<CefV8Value> value) {
  if (!value) return;
  const size_t at = static_cast<size_t>(index);
  if (value->IsArray()) {
    CefRefPtr<CefListValue> nested = CefListValue::Create();
    // The nested list is filled before it is attached, because attaching hands over ownership and
    // makes this reference invalid.
    SetList(value, nested);
    list->SetList(at, nested);
  } else if (value->IsString()) {
    list->SetString(at, value->GetStringValue());
  } else if (value->IsBool()) {
    // The int test must precede the double test, since V8 counts a whole number as a number too: 3
    // travels as an int, 2.5 as a double.
    list->SetBool(at, value->GetBoolValue());
  } else if (value->IsInt()) {
    list->SetInt(at, value->GetIntValue());
  } else if (value->IsDouble()) {
    list->SetDouble(at, value->GetDoubleValue());
  }
}

// Creating V8 values, arrays above all, needs an entered context, so the caller must be inside
// one.
void UVXCommonUtils::SetList(CefRefPtr<CefListValue> source, CefRefPtr<CefV8Value> target) {
  if (!source || !target) return;
  const size_t size = source->GetSize();
  for (size_t i = 0; i < size; ++i) SetListValue(target, static_cast<int>(i), source);
}

void UVXCommonUtils::SetListValue(CefRefPtr<CefV8Value> array, int index,
                                  CefRefPtr<CefListValue> list) {
  const size_t at = static_cast<size_t>(index);
  CefRefPtr<CefV8Value> value;
  switch (list->GetType(at)) {
    case VTYPE_BOOL: value = CefV8Value::CreateBool(list->GetBool(at)); break;
    case VTYPE_INT: value = CefV8Value::CreateInt(list->GetInt(at)); break;
    case VTYPE_DOUBLE: value = CefV8Value::CreateDouble(list->GetDouble(at)); break;
    case VTYPE_STRING: value = CefV8Value::CreateString(list->GetString(at)); break;
    case VTYPE_LIST: {
      CefRefPtr<CefListValue> nested = list->GetList(at);
      value = CefV8Value::CreateArray(nested ? static_cast<int>(nested->GetSize()) : 0);
      if (nested) SetList(nested, value);
      break;
    }
    // Null slots and types without a case here, such as dictionaries and binaries, become null in
    // the script, so later elements keep their index.
    default: value = CefV8Value::CreateNull(); break;
  }
  if (value) array->SetValue(index, value);
}

// Compares whole path parts, not characters: "/a/b/c" is inside "/a/b", but "/a/bc" is not. A
// folder counts as inside itself. Pass the folder without a trailing slash, which would add an
// empty last part that "c" does not match.
bool UVXCommonUtils::IsPathInside(const std::string& path, const std::string& folder) {
  const std::filesystem::path p(path), f(folder);
  auto at = p.begin();
  for (auto part = f.begin(); part != f.end(); ++part, ++at)
    if (at == p.end() || *at != *part) return false;
  return true;
}
