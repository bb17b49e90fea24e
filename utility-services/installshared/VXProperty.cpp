/*
 * Keeps texts in a sorted map and expands [name] tokens from it. Writes and merges go through
 * setProperty, which folds keys in the case-insensitive mode, while lookups go through find, which
 * tries the exact key before the folded one. Expansion reads each token through the virtual
 * getProperty, so a derived class can supply values of its own.
 */
#include "utility-services/installshared/VXProperty.h"

#include <vector>

#include "utility/StringUtils.h"

namespace {

// Bounds the work when values refer to each other or to themselves, as when a is "[a]".
constexpr int kExpandSteps = 32;

const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

std::map<std::string, std::string>::const_iterator VXProperty::find(const std::string& key) const {
  auto it = properties_.find(key);
  if (it == properties_.end() && ignoreCase_)
    it = properties_.find(KIVAUtils::StringUtils::ToLower(key));
  return it;
}

bool VXProperty::getProperty(const std::string& key, std::string& value) const {
  auto it = find(key);
  if (it == properties_.end()) return false;
  value = it->second;
  return true;
}

// An unknown key and an empty value look the same here; the overload with an output value tells
// them apart.
const std::string& VXProperty::getProperty(const std::string& key) const {
  auto it = find(key);
  return it == properties_.end() ? emptyText() : it->second;
}

std::string VXProperty::getExpandedProperty(const std::string& key) const {
  return expand(getProperty(key));
}

void VXProperty::setProperty(const std::string& key, const std::string& value) {
  properties_[ignoreCase_ ? KIVAUtils::StringUtils::ToLower(key) : key] = value;
}

void VXProperty::mergeProperties(const VXProperty& other) { mergeProperties(other.properties_); }

void VXProperty::mergeProperties(const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) setProperty(key, value);
}

std::map<std::string, std::string> VXProperty::getAllProperties() { return properties_; }

// This is the live map: a mixed-case key inserted here is not folded, so only its exact spelling
// finds it.
std::map<std::string, std::string>& VXProperty::getPropertyMap() { return properties_; }

bool VXProperty::expand(std::string& text) const {
  bool ok = true;
  size_t pos = 0;
  for (int step = 0; step < kExpandSteps; ++step) {
    const size_t open = text.find('[', pos);
    if (open == std::string::npos) break;
    const size_t close = text.find(']', open + 1);
    if (close == std::string::npos) {
      pos = open;
      continue;
    }
    std::string value;
    if (!getProperty(text.substr(open + 1, close - open - 1), value)) {
      ok = false;
      // Resuming just inside the bracket reaches nested tokens: with b=1 and a1=x, "[a[b]]"
      // becomes "[a1]", then "x", though the result stays false.
      pos = open + 1;
      continue;
    }
    if (value == kVXPropertyError) return false;
    text.replace(open, close - open + 1, value);
    pos = 0;
  }
  return ok;
}

std::string VXProperty::expand(const std::string& text) const {
  std::string copy = text;
  expand(copy);
  return copy;
}

std::string VXProperty::getInstallLanguage() {
  // A failed lookup leaves this default untouched.
  std::string value = "en_US";
  getProperty("InstallLang", value);
  std::vector<std::string> parts;
  KIVAUtils::StringUtils::SplitStrings(parts, value, ",");
  return parts.empty() ? value : parts.front();
}

void VXProperty::setIgnoreCase(bool ignoreCase) {
  if (ignoreCase == ignoreCase_) return;
  ignoreCase_ = ignoreCase;
  if (!ignoreCase_ || properties_.empty()) return;
  // The flag is already set, so merging this copy back folds each key.
  const std::map<std::string, std::string> copy = properties_;
  properties_.clear();
  mergeProperties(copy);
}
