#pragma once
// The per-file flag word (the hidden flag and its kin). ext4 has no such
// word, so it is kept in the extended attribute kFlagsAttribute as decimal
// text; a file without the attribute has no flags set.

#include <cstdint>
#include <string>

namespace lumora::platform::fileflags {

inline constexpr const char* kFlagsAttribute = "user.lumora.flags";
inline constexpr uint32_t kHidden = 0x8000;

// Both follow symbolic links. False with errno set when the item cannot be
// examined or, for setFlags, the attribute cannot be written.
[[nodiscard]] bool getFlags(const std::string& path, uint32_t& flags);
[[nodiscard]] bool setFlags(const std::string& path, uint32_t flags);

// Whether the item may not be changed (the file system's immutable inode
// flag, set with chattr +i). Links are followed; a file system without inode
// flags answers no. False with errno set when the item cannot be examined.
[[nodiscard]] bool isImmutable(const std::string& path, bool& immutable);

}  // namespace lumora::platform::fileflags
