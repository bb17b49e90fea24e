#pragma once
// A text-to-text property bag with an optional case-insensitive mode and the
// expansion of [name] tokens inside texts.

#include <map>
#include <string>

// The value of a token that could not be resolved; expansion stops at it.
inline constexpr const char* kVXPropertyError = "<<ERROR>>";

class VXProperty {
 public:
  VXProperty() = default;

  // The virtual operations keep this order: derived bags rely on the slots.
  virtual bool getProperty(const std::string& key, std::string& value) const;
  virtual const std::string& getProperty(const std::string& key) const;
  virtual std::string getExpandedProperty(const std::string& key) const;
  virtual void setProperty(const std::string& key, const std::string& value);
  virtual void mergeProperties(const VXProperty& other);
  virtual void mergeProperties(const std::map<std::string, std::string>& values);
  virtual std::map<std::string, std::string> getAllProperties();
  virtual std::map<std::string, std::string>& getPropertyMap();
  // Replaces tokens in place, at most 32 steps; a replaced value is scanned
  // again. False when a token is unknown or its value is the error marker (at
  // which expansion stops at once).
  virtual bool expand(std::string& text) const;
  virtual std::string expand(const std::string& text) const;
  // The first of the ","-separated "InstallLang" values; "en_US" without it.
  virtual std::string getInstallLanguage();

  // The key as given, else (in the case-insensitive mode) its lower case.
  std::map<std::string, std::string>::const_iterator find(const std::string& key) const;
  // Switching on folds every key to lower case (of keys that differ only by
  // case the last in byte order wins); switching off keeps keys as they are.
  void setIgnoreCase(bool ignoreCase);

 private:
  std::map<std::string, std::string> properties_;
  bool ignoreCase_ = false;
};
