#pragma once
// Property lists, XML and binary, over libplist: what macOS keeps in .plist
// files (system version, preferences, bundle Info.plist, volume facts).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef void* plist_t;

namespace lumora::platform {

// A property list whose top level is normally a dictionary. Owns its node tree.
class Plist {
 public:
  Plist();  // an empty dictionary
  explicit Plist(plist_t adopt);
  Plist(const Plist& other);
  Plist& operator=(const Plist& other);
  Plist(Plist&& other) noexcept;
  Plist& operator=(Plist&& other) noexcept;
  ~Plist();

  // Reads a file or a buffer in either form; nullopt when it is no plist, or
  // when a string or key in it holds a NUL byte (which binary lists can).
  [[nodiscard]] static std::optional<Plist> load(const std::string& path);
  [[nodiscard]] static std::optional<Plist> parse(const std::string& data);
  // As load, with what is wrong with a file that lies there but is of no
  // use in `problem` ("not a property list", "empty", a read error); empty
  // when nothing lies at `path` or the list loaded.
  [[nodiscard]] static std::optional<Plist> load(const std::string& path, std::string& problem);

  // Written atomically (platform/fileio/FileIO.h).
  [[nodiscard]] bool save(const std::string& path, bool binary = false) const;
  std::string toXml() const;

  bool isDict() const;
  bool has(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<int64_t> getInt(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::vector<std::string> getStringArray(const std::string& key) const;
  std::optional<Plist> getDict(const std::string& key) const;

  void setString(const std::string& key, const std::string& value);
  void setInt(const std::string& key, int64_t value);
  void setBool(const std::string& key, bool value);
  void setStringArray(const std::string& key, const std::vector<std::string>& values);
  void setDict(const std::string& key, const Plist& value);
  void remove(const std::string& key);

  plist_t raw() const { return node_; }

 private:
  plist_t node_ = nullptr;
};

}  // namespace lumora::platform
