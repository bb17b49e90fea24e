#pragma once
// The renderers of the machine and the OpenGL major version each reports, as
// a renderer-information query answers on macOS.
//
// Linux answers through EGL: every device EGL enumerates gets a surfaceless
// OpenGL context and reports the major number of its GL_VERSION. When the
// facts plist files::kRendererFactsPlist exists under the system root it
// answers instead (tests): a dictionary with
//   QueryFails (bool)            the query itself fails
//   MajorVersions (integers)     one per renderer; a negative value is a
//                                renderer that fails to describe itself.

#include <optional>
#include <string>
#include <vector>

namespace lumora::platform::renderers {

inline constexpr const char* kRendererFactsPlist = "/private/var/db/lumora/Renderers.plist";

// nullopt when the renderers cannot be queried; otherwise one entry per
// renderer, nullopt for a renderer that does not report its version.
std::optional<std::vector<std::optional<int>>> majorGLVersions();

}  // namespace lumora::platform::renderers
