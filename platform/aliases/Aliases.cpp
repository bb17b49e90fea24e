/*
 * Writes and resolves the records that stand in for macOS aliases and bookmarks. Making one puts
 * the kind and the macOS path into a property list and returns it as Base64 text. Resolving takes
 * the decoded bytes, so a caller runs the text through the Base64 decoder first; it then checks
 * kind and path, maps the path under the system root and requires the target to exist. A failed
 * check gives nullopt.
 */
#include "platform/aliases/Aliases.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "platform/volumes/Volumes.h"

namespace lumora::platform {
namespace {

constexpr const char kAlias[] = "alias";
constexpr const char kBookmark[] = "bookmark";

std::string encodeBase64(const std::string& bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends: 4 bytes need 8 characters and a buffer of 9.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<char*>(out.data()), n > 0 ? n : 0);
}

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Absolute, and no component that walks out of the place it names.
bool isCleanLocation(const std::string& macPath) {
  if (macPath.empty() || macPath[0] != '/') return false;
  size_t start = 1;
  // Goes through the parts between slashes, the last one included. "/Applications/../x" fails at
  // its second part, while the empty parts of a doubled or trailing slash pass.
  while (start <= macPath.size()) {
    size_t slash = macPath.find('/', start);
    if (slash == std::string::npos) slash = macPath.size();
    const std::string part = macPath.substr(start, slash - start);
    if (part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string makeRecord(const char* kind, const std::string& macPath, const std::string& volume) {
  Plist record;
  record.setString("Kind", kind);
  record.setString("Path", macPath);
  if (!volume.empty()) record.setString("VolumeName", volume);
  return encodeBase64(record.toXml());
}

std::optional<std::string> resolve(const char* kind, const std::string& bytes) {
  auto record = Plist::parse(bytes);
  // The kind has to match, so a bookmark is not accepted where an alias is expected, nor the
  // reverse.
  if (!record || !record->isDict() || record->getString("Kind") != std::string(kind))
    return std::nullopt;
  auto macPath = record->getString("Path");
  if (!macPath || !isCleanLocation(*macPath)) return std::nullopt;
  const std::string path = sysPath(*macPath);
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

}  // namespace

std::string makeAliasData(const std::string& macPath) {
  VolumeFacts facts;
  // A target without volume facts still gets a volume name, that of the system root.
  if (!volumeFactsOfPath(sysPath(macPath), facts)) facts = volumeFactsAt(systemRoot());
  return makeRecord(kAlias, macPath, facts.name);
}

std::string makeBookmarkData(const std::string& macPath) {
  return makeRecord(kBookmark, macPath, "");
}

std::optional<std::string> resolveAliasRecord(const unsigned char* record, size_t size) {
  if (!record || size == 0) return std::nullopt;
  return resolve(kAlias, std::string(reinterpret_cast<const char*>(record), size));
}

std::optional<std::string> resolveBookmarkData(const std::string& record) {
  return resolve(kBookmark, record);
}

std::optional<std::string> decodeBase64IgnoringUnknownCharacters(const std::string& text) {
  std::string kept;
  for (char c : text)
    if (isBase64Character(c)) kept += c;
  if (kept.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < kept.size() && kept[kept.size() - 1 - padding] == '=') ++padding;
  // Padding may be at most two characters and must stand at the end: in "aG=sbG8=" the first = is
  // at index 2, before the single trailing one at 7, so it is refused.
  if (padding > 2 || kept.find('=') < kept.size() - padding) return std::nullopt;
  std::vector<unsigned char> out(kept.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(kept.data()),
                                static_cast<int>(kept.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded bytes. "aGVsbA==" gives 6, and taking off the 2
  // padding characters leaves the 4 bytes of "hell".
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n) - padding);
}

}  // namespace lumora::platform
