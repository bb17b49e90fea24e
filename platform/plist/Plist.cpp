#include "platform/plist/Plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>

#include "platform/fileio/FileIO.h"

namespace lumora::platform {
namespace {

// libplist keeps a string's length apart from its text. A string or key
// holding a NUL (a binary list may carry U+0000) leaves the two apart: its
// copies stop at the NUL but keep the longer length, and reading or writing
// them runs past their end. Written out as XML, such a node shows the NUL.
bool holdsNul(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  const bool found = xml && std::memchr(xml, '\0', length) != nullptr;
  if (xml) plist_to_xml_free(xml);
  return found;
}

plist_t item(plist_t dict, const std::string& key) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  return plist_dict_get_item(dict, key.c_str());
}

}  // namespace

Plist::Plist() : node_(plist_new_dict()) {}
Plist::Plist(plist_t adopt) : node_(adopt) {}
Plist::Plist(const Plist& other) : node_(other.node_ ? plist_copy(other.node_) : nullptr) {}
Plist& Plist::operator=(const Plist& other) {
  if (this != &other) {
    if (node_) plist_free(node_);
    node_ = other.node_ ? plist_copy(other.node_) : nullptr;
  }
  return *this;
}
Plist::Plist(Plist&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
Plist& Plist::operator=(Plist&& other) noexcept {
  if (this != &other) {
    if (node_) plist_free(node_);
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}
Plist::~Plist() {
  if (node_) plist_free(node_);
}

std::optional<Plist> Plist::parse(const std::string& data) {
  if (data.empty() || data.size() > UINT32_MAX) return std::nullopt;
  plist_t node = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &node);
  if (!node) return std::nullopt;
  if (holdsNul(node)) {
    plist_free(node);
    return std::nullopt;
  }
  return Plist(node);
}

std::optional<Plist> Plist::load(const std::string& path) {
  std::string content;
  if (!fileio::readFile(path, content)) return std::nullopt;
  return parse(content);
}

std::string Plist::toXml() const {
  if (!node_) return {};
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node_, &xml, &length);
  std::string out = xml ? std::string(xml, length) : std::string();
  if (xml) plist_to_xml_free(xml);
  return out;
}

bool Plist::save(const std::string& path, bool binary) const {
  if (!node_) return false;
  char* data = nullptr;
  uint32_t length = 0;
  if (binary)
    plist_to_bin(node_, &data, &length);
  else
    plist_to_xml(node_, &data, &length);
  if (!data) return false;
  const bool ok = fileio::writeFileAtomically(path, std::string(data, length), 0644);
  if (binary)
    plist_to_bin_free(data);
  else
    plist_to_xml_free(data);
  return ok;
}

bool Plist::isDict() const { return node_ && plist_get_node_type(node_) == PLIST_DICT; }
bool Plist::has(const std::string& key) const { return item(node_, key) != nullptr; }

std::optional<std::string> Plist::getString(const std::string& key) const {
  plist_t v = item(node_, key);
  if (!v || plist_get_node_type(v) != PLIST_STRING) return std::nullopt;
  char* s = nullptr;
  plist_get_string_val(v, &s);
  std::string out = s ? s : "";
  free(s);
  return out;
}

std::optional<int64_t> Plist::getInt(const std::string& key) const {
  plist_t v = item(node_, key);
  if (!v || plist_get_node_type(v) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(v, &value);
  return static_cast<int64_t>(value);
}

std::optional<bool> Plist::getBool(const std::string& key) const {
  plist_t v = item(node_, key);
  if (!v || plist_get_node_type(v) != PLIST_BOOLEAN) return std::nullopt;
  uint8_t value = 0;
  plist_get_bool_val(v, &value);
  return value != 0;
}

std::vector<std::string> Plist::getStringArray(const std::string& key) const {
  std::vector<std::string> out;
  plist_t v = item(node_, key);
  if (!v || plist_get_node_type(v) != PLIST_ARRAY) return out;
  for (uint32_t i = 0; i < plist_array_get_size(v); ++i) {
    plist_t e = plist_array_get_item(v, i);
    if (plist_get_node_type(e) != PLIST_STRING) continue;
    char* s = nullptr;
    plist_get_string_val(e, &s);
    out.emplace_back(s ? s : "");
    free(s);
  }
  return out;
}

std::optional<Plist> Plist::getDict(const std::string& key) const {
  plist_t v = item(node_, key);
  if (!v || plist_get_node_type(v) != PLIST_DICT) return std::nullopt;
  return Plist(plist_copy(v));
}

void Plist::setString(const std::string& key, const std::string& value) {
  if (isDict()) plist_dict_set_item(node_, key.c_str(), plist_new_string(value.c_str()));
}
void Plist::setInt(const std::string& key, int64_t value) {
  if (isDict()) plist_dict_set_item(node_, key.c_str(), plist_new_uint(static_cast<uint64_t>(value)));
}
void Plist::setBool(const std::string& key, bool value) {
  if (isDict()) plist_dict_set_item(node_, key.c_str(), plist_new_bool(value ? 1 : 0));
}
void Plist::setStringArray(const std::string& key, const std::vector<std::string>& values) {
  if (!isDict()) return;
  plist_t array = plist_new_array();
  for (const auto& v : values) plist_array_append_item(array, plist_new_string(v.c_str()));
  plist_dict_set_item(node_, key.c_str(), array);
}
void Plist::setDict(const std::string& key, const Plist& value) {
  if (isDict() && value.node_) plist_dict_set_item(node_, key.c_str(), plist_copy(value.node_));
}
void Plist::remove(const std::string& key) {
  if (has(key)) plist_dict_remove_item(node_, key.c_str());
}

}  // namespace lumora::platform
