#pragma once
// Whether a library may be opened. Loading runs the library's code in this
// process, so the file must be one that only root and this process's user can
// change: neither it nor any folder above it (up to the system root, or up to
// "/" for a path outside it) may be writable by others or owned by another
// user, and no link on the way inside that stretch may lead out of its folder.
// A world-writable folder with the sticky bit (the root's tmp) passes: others
// can add names to it but not replace ours.

#include <string>

namespace lumora::platform {

// True when `path` may be loaded; false otherwise, with `why` (when given)
// naming the part of the path that fails and the reason.
[[nodiscard]] bool moduleIsTrusted(const std::string& path, std::string* why = nullptr);

}  // namespace lumora::platform
