#include "platform/plist/Plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// libplist reads, copies and frees nested arrays and dictionaries by
// recursion: a list nested a hundred thousand deep (under 1 MiB) ends the
// program. Lists are measured first, without recursion, and deeper ones
// refused; real ones are a few levels deep.
constexpr size_t kMaxDepth = 512;

// Nesting of the elements of an XML list (comments, declarations and
// self-closing elements do not count).
size_t xmlDepth(const std::string& data) {
  size_t depth = 0;
  size_t deepest = 0;
  for (size_t at = data.find('<'); at != std::string::npos; at = data.find('<', at + 1)) {
    if (data.compare(at, 4, "<!--") == 0) {
      at = data.find("-->", at + 4);
      if (at == std::string::npos) break;
      continue;
    }
    if (data.compare(at, 9, "<![CDATA[") == 0) {
      at = data.find("]]>", at + 9);
      if (at == std::string::npos) break;
      continue;
    }
    const size_t end = data.find('>', at);
    if (end == std::string::npos) break;
    const char next = at + 1 < data.size() ? data[at + 1] : '\0';
    if (next == '/') {
      if (depth > 0) --depth;
    } else if (next != '?' && next != '!' && data[end - 1] != '/') {
      deepest = std::max(deepest, ++depth);
    }
    at = end;
  }
  return deepest;
}

uint64_t bigEndian(const std::string& data, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

// Depth of the object graph of a binary list, from its trailer and offset
// table; SIZE_MAX when the structure is not what a reader could follow (the
// reader then refuses it anyway). A reference back to an object being
// visited is left for the reader to refuse.
size_t binaryDepth(const std::string& data) {
  constexpr size_t kTrailer = 32;
  if (data.size() < 8 + kTrailer) return SIZE_MAX;
  const size_t trailer = data.size() - kTrailer;
  const size_t offsetSize = static_cast<unsigned char>(data[trailer + 6]);
  const size_t refSize = static_cast<unsigned char>(data[trailer + 7]);
  const uint64_t count = bigEndian(data, trailer + 8, 8);
  const uint64_t top = bigEndian(data, trailer + 16, 8);
  const uint64_t table = bigEndian(data, trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
      table > trailer || count > (trailer - table) / offsetSize)
    return SIZE_MAX;
  auto offsetOf = [&](uint64_t object) { return bigEndian(data, table + object * offsetSize, offsetSize); };
  // The references a container holds: [first, first + refs * refSize).
  auto references = [&](uint64_t object, size_t& first, uint64_t& refs) {
    const uint64_t at = offsetOf(object);
    if (at >= trailer) return false;
    const unsigned char marker = static_cast<unsigned char>(data[at]);
    const unsigned kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) {
      refs = 0;
      return true;
    }
    refs = marker & 0x0F;
    first = at + 1;
    if (refs == 0x0F) {
      if (first >= trailer || (static_cast<unsigned char>(data[first]) >> 4) != 0x1) return false;
      const size_t size = size_t(1) << (data[first] & 0x0F);
      if (size > 8 || first + 1 + size > trailer) return false;
      refs = bigEndian(data, first + 1, size);
      first += 1 + size;
    }
    if (kind == 0xD) refs *= 2;
    return refs <= (trailer - first) / refSize;
  };
  // Depth first, each object measured once: 0 unvisited, 1 on the path,
  // 2 measured (its depth in `depth`).
  std::vector<unsigned char> state(count, 0);
  std::vector<size_t> depth(count, 0);
  struct Frame {
    uint64_t object;
    size_t first;
    uint64_t refs;
    uint64_t next;
  };
  std::vector<Frame> path;
  auto enter = [&](uint64_t object) {
    Frame f{object, 0, 0, 0};
    if (!references(object, f.first, f.refs)) return false;
    state[object] = 1;
    path.push_back(f);
    return path.size() <= kMaxDepth;
  };
  if (!enter(top)) return SIZE_MAX;
  while (!path.empty()) {
    Frame& f = path.back();
    if (f.next == f.refs) {
      size_t deepest = 0;
      for (uint64_t i = 0; i < f.refs; ++i) {
        const uint64_t child = bigEndian(data, f.first + i * refSize, refSize);
        if (state[child] == 2) deepest = std::max(deepest, depth[child]);
      }
      depth[f.object] = deepest + 1;
      state[f.object] = 2;
      path.pop_back();
      continue;
    }
    const uint64_t child = bigEndian(data, f.first + f.next++ * refSize, refSize);
    if (child >= count) return SIZE_MAX;
    if (state[child] == 0 && !enter(child)) return SIZE_MAX;
  }
  return depth[top];
}

bool tooDeep(const std::string& data) {
  const bool binary = data.compare(0, 6, "bplist") == 0;
  return (binary ? binaryDepth(data) : xmlDepth(data)) > kMaxDepth;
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
  if (data.empty() || data.size() > UINT32_MAX || tooDeep(data)) return std::nullopt;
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

std::optional<Plist> Plist::load(const std::string& path, std::string& problem) {
  problem.clear();
  std::string content;
  if (!fileio::readFile(path, content)) {
    if (errno != ENOENT) problem = std::strerror(errno);
    return std::nullopt;
  }
  auto loaded = parse(content);
  if (loaded) return loaded;
  if (content.empty())
    problem = "empty";
  else if (content.size() > UINT32_MAX)
    problem = "too large";
  else if (content.rfind("bplist", 0) != 0 && tooDeep(content))
    problem = "nested too deeply";
  else
    problem = "not a property list";
  return std::nullopt;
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
