// Dictionary files of any content: read, layered onto themselves, followed
// by a text file, and looked up.

#include <cstdint>
#include <sstream>
#include <string>

#include "utility-services/strings/KString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  tekvane::Dictionary dict;
  for (int pass = 0; pass < 2; ++pass) {
    std::istringstream in(bytes);
    dict.Read(&in);
  }
  std::istringstream text("$$$/Fuzz/Added=text after the file\n$$$/App/OK=replaced\n");
  dict.Read(&text);
  const char* keys[] = {"$$$/App/OK", "$$$/App/Title=#{macos}x#{ios}", "$$$/Fuzz/Added", "$$$/=",
                        "$$$/Missing=^T#{U+20AC}"};
  uint16_t buffer[64];
  for (const char* key : keys) {
    tekvane::KString s = dict.Lookup(key, nullptr);
    s.GetUnicode(buffer, sizeof buffer / sizeof buffer[0], false);
  }
  // The same bytes as a key literal and as its default text.
  std::string literal = "$$$/K=" + bytes.substr(0, 256);
  tekvane::EncodingInfo utf8{1};
  dict.Lookup(literal.c_str(), &utf8);
  dict.Lookup(literal.c_str(), nullptr);
  return 0;
}
