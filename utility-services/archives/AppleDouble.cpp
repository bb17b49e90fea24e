/*
 * Turns an AppleDouble file into a list of named attributes and writes such a list to an open
 * file. parse walks the entry table, takes the Finder info and the resource fork, and has
 * parseAttributes read the list that may follow the Finder info. Offsets are checked against the
 * data before they are used, and damage ends the parse with an error text. apply then sets the
 * attributes one by one.
 */
#include "utility-services/archives/AppleDouble.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace KIVAUtils::AppleDouble {
namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kFinderInfoId = 9;
constexpr size_t kFinderInfoSize = 32;
constexpr uint32_t kAttrMagic = 0x41545452;  // "ATTR"
constexpr size_t kAttrHeaderSize = 36;

// Does no range check; callers make sure that four bytes exist at this offset.
uint32_t be32(const std::string& d, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t be16(const std::string& d, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Subtracting from the size, instead of adding offset and length, leaves no sum that could
// overflow.
bool fits(const std::string& d, uint64_t offset, uint64_t length) {
  return offset <= d.size() && length <= d.size() - offset;
}

// The extended attributes that follow the Finder info inside its entry.
bool parseAttributes(const std::string& d, size_t entryOffset, size_t entryLength,
                     std::vector<Attribute>& out, std::string& error) {
  const size_t header = entryOffset + kFinderInfoSize + 2;
  // An entry too short for the attribute header, or one without its magic number, simply has no
  // attributes and is not damaged.
  if (entryLength < kFinderInfoSize + 2 + kAttrHeaderSize) return true;
  if (be32(d, header) != kAttrMagic) return true;
  const uint16_t count = be16(d, header + 34);
  size_t at = header + kAttrHeaderSize;
  const size_t end = entryOffset + entryLength;
  for (uint16_t i = 0; i < count; ++i) {
    // Each record has 11 fixed bytes before its name: offset, length, two bytes not used here, and
    // the name's length.
    if (at + 11 > end) {
      error = "attribute list runs past its entry";
      return false;
    }
    const uint32_t offset = be32(d, at);
    const uint32_t length = be32(d, at + 4);
    const size_t nameLength = static_cast<unsigned char>(d[at + 10]);
    if (nameLength == 0 || at + 11 + nameLength > end) {
      error = "attribute name runs past its entry";
      return false;
    }
    std::string name = d.substr(at + 11, nameLength);
    // The stored length may count a closing null byte, which is not part of the name.
    if (!name.empty() && name.back() == '\0') name.pop_back();
    if (name.empty() || name.find('\0') != std::string::npos) {
      error = "attribute with an invalid name";
      return false;
    }
    // The value's offset counts from the start of the file, not of the entry.
    if (!fits(d, offset, length)) {
      error = "attribute value lies outside the file";
      return false;
    }
    out.push_back({name, d.substr(offset, length)});
    // Records start at multiples of four: one at 120 with a 22-byte name ends at 153, so the next
    // is read at 156.
    at = (at + 11 + nameLength + 3) & ~static_cast<size_t>(3);
  }
  return true;
}

}  // namespace

bool parse(const std::string& d, std::vector<Attribute>& attributes, std::string& error) {
  if (d.size() < 26 || be32(d, 0) != kMagic) {
    error = "not an AppleDouble file";
    return false;
  }
  const uint16_t entries = be16(d, 24);
  if (!fits(d, 26, static_cast<uint64_t>(entries) * 12)) {
    error = "entry table runs past the end";
    return false;
  }
  // Collected apart, so the caller's list stays untouched when a later entry is damaged.
  std::vector<Attribute> out;
  for (uint16_t i = 0; i < entries; ++i) {
    const size_t e = 26 + static_cast<size_t>(i) * 12;
    const uint32_t id = be32(d, e);
    const uint32_t offset = be32(d, e + 4);
    const uint32_t length = be32(d, e + 8);
    if (!fits(d, offset, length)) {
      error = "entry lies outside the file";
      return false;
    }
    if (id == kFinderInfoId && length >= kFinderInfoSize) {
      const std::string info = d.substr(offset, kFinderInfoSize);
      // Finder info of nothing but null bytes carries no information and gives no attribute.
      if (info.find_first_not_of('\0') != std::string::npos)
        out.push_back({"com.apple.FinderInfo", info});
      if (!parseAttributes(d, offset, length, out, error)) return false;
    } else if (id == kResourceForkId && length > 0) {
      out.push_back({"com.apple.ResourceFork", d.substr(offset, length)});
    }
  }
  attributes = std::move(out);
  return true;
}

// An attribute that already exists is replaced. Those set before a failure stay on the file.
bool apply(int fd, const std::vector<Attribute>& attributes, std::string& skipped,
           std::string& error) {
  for (const auto& a : attributes) {
    const std::string name = "user." + a.name;
    if (fsetxattr(fd, name.c_str(), a.value.data(), a.value.size(), 0) == 0) continue;
    // Saved at once, since later calls may change errno.
    const int e = errno;
    if (e == ENOTSUP || e == E2BIG || e == ENOSPC || e == ERANGE) {
      skipped += (skipped.empty() ? "" : ", ") + a.name;
      continue;
    }
    error = a.name + ": " + std::strerror(e);
    return false;
  }
  return true;
}

}  // namespace KIVAUtils::AppleDouble
