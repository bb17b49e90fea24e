/*
 * Reads and builds NTLM messages as raw little-endian byte strings. The reading side checks
 * signature and type first, then follows the length and offset descriptors to the names; the
 * writing side appends the fields of a challenge in wire order. Nothing is kept between calls.
 */
#include "testing/services-sim/Ntlm.h"

#include <cstdint>
#include <cstring>

namespace lumora::standins::sim::ntlm {
namespace {

const char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

// Does no bounds check: the caller must have made sure that four bytes exist from `at`.
uint32_t le32(const std::string& m, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(m[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(m[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(m[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(m[at + 3])) << 24;
}
uint16_t le16(const std::string& m, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(m[at]) |
                               static_cast<unsigned char>(m[at + 1]) << 8);
}
void put32(std::string& m, uint32_t v) {
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& m, uint16_t v) {
  m.push_back(static_cast<char>(v & 0xff));
  m.push_back(static_cast<char>(v >> 8));
}

// Follows an 8-byte descriptor: length at 0, allocated length at 2 (ignored), offset at 4.
bool field(const std::string& m, size_t at, bool unicode, std::string& out) {
  if (at + 8 > m.size()) return false;
  const uint16_t len = le16(m, at);
  const uint32_t offset = le32(m, at + 4);
  // Subtracting after the offset check avoids overflow. In a 70-byte message, offset 64 with
  // length 10 fails because only 6 bytes remain.
  if (offset > m.size() || len > m.size() - offset) return false;
  std::string raw = m.substr(offset, len);
  out.clear();
  if (!unicode) {
    out = raw;
    return true;
  }
  // UTF-16LE; the names in tests are ASCII.
  for (size_t i = 0; i + 1 < raw.size(); i += 2) out.push_back(raw[i]);
  return true;
}

}  // namespace

int messageType(const std::string& m) {
  // Twelve bytes cover the signature and the type that le32 reads next.
  if (m.size() < 12 || memcmp(m.data(), kSignature, 8) != 0) return 0;
  uint32_t type = le32(m, 8);
  return type >= 1 && type <= 3 ? static_cast<int>(type) : 0;
}

bool readAuthenticate(const std::string& m, std::string& domain, std::string& user) {
  // The flags occupy bytes 60 to 63, hence the minimum of 64.
  if (messageType(m) != 3 || m.size() < 64) return false;
  const bool unicode = (le32(m, 60) & 0x1) != 0;
  return field(m, 28, unicode, domain) && field(m, 36, unicode, user);
}

std::string makeChallenge(const std::string& serverChallenge) {
  std::string m(kSignature, 8);
  put32(m, 2);
  // Target name: empty, at the end of the fixed part.
  put16(m, 0);
  put16(m, 0);
  // The fixed part is 8+4+8+4+8+8+8 = 48 bytes, so data starts at 48; adding or removing a field
  // means changing both offsets.
  put32(m, 48);
  // Unicode, request target, NTLM, always sign, extended session security, target info.
  put32(m, 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00080000 | 0x00800000);
  std::string challenge = serverChallenge;
  // A shorter challenge is padded and a longer one cut, which keeps the later offsets right.
  challenge.resize(8, '\x11');
  m += challenge;
  m.append(8, '\0');  // context
  put16(m, 4);        // target information: one terminating entry
  put16(m, 4);
  put32(m, 48);
  put32(m, 0);  // MsvAvEOL
  return m;
}

}  // namespace lumora::standins::sim::ntlm
