/*
 * Collects the OpenGL major version of each renderer, from the facts plist when it loads and
 * through EGL otherwise. On the EGL path the devices are enumerated, then each is opened, given a
 * short-lived context and closed before the next. Failing to enumerate makes the whole answer
 * nullopt, while a failure on one device empties only its own entry, so entries stay in EGL's
 * device order.
 */
#include "platform/renderers/Renderers.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace lumora::platform::renderers {
namespace {

std::optional<std::vector<std::optional<int>>> fromFacts(const Plist& facts) {
  if (facts.getBool("QueryFails").value_or(false)) return std::nullopt;
  std::vector<std::optional<int>> versions;
  // An absent MajorVersions, or one that is not an array, gives an empty list, not a failed query.
  plist_t array = facts.isDict() ? plist_dict_get_item(facts.raw(), "MajorVersions") : nullptr;
  if (array && plist_get_node_type(array) == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
      plist_t item = plist_array_get_item(array, i);
      if (plist_get_node_type(item) != PLIST_UINT) {
        versions.push_back(std::nullopt);
        continue;
      }
      uint64_t value = 0;
      plist_get_uint_val(item, &value);
      // The value arrives as unsigned 64 bits, so a stored -1 reads as 18446744073709551615; the
      // cast makes it -1 again and the entry is left empty.
      const auto signedValue = static_cast<int64_t>(value);
      if (signedValue < 0)
        versions.push_back(std::nullopt);
      else
        versions.push_back(static_cast<int>(signedValue));
    }
  }
  return versions;
}

// GL_VERSION is "<major>.<minor>..." for desktop OpenGL.
std::optional<int> majorOf(const char* version) {
  // "4.6.0" gives 4, as strtol stops at the dot; text starting with a letter, such as "OpenGL ES
  // 3.2", gives nullopt.
  if (!version || *version < '0' || *version > '9') return std::nullopt;
  return static_cast<int>(std::strtol(version, nullptr, 10));
}

std::optional<int> describeDevice(EGLDeviceEXT device, PFNEGLGETPLATFORMDISPLAYEXTPROC getDisplay) {
  EGLDisplay display = getDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;
  std::optional<int> result;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  // Without this extension the context could not be made current with no surface.
  if (extensions && std::strstr(extensions, "EGL_KHR_surfaceless_context") &&
      eglBindAPI(EGL_OPENGL_API)) {
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(display, configAttributes, &config, 1, &count);
    // count stays 0 when no config matches, and the context is then requested without one.
    EGLContext context = eglCreateContext(display, count > 0 ? config : EGL_NO_CONFIG_KHR,
                                          EGL_NO_CONTEXT, nullptr);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        using GetString = const unsigned char* (*)(unsigned int);
        auto getString = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        constexpr unsigned int kGLVersion = 0x1F02;
        // glGetString needs a current context, so the version is read and parsed before the
        // context is released.
        if (getString) result = majorOf(reinterpret_cast<const char*>(getString(kGLVersion)));
        // Released first, because destroying a context that is still current only defers its
        // deletion.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return result;
}

}  // namespace

std::optional<std::vector<std::optional<int>>> majorGLVersions() {
  if (auto facts = Plist::load(sysPath(kRendererFactsPlist))) return fromFacts(*facts);
  auto queryDevices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto getDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!queryDevices || !getDisplay) return std::nullopt;
  // The first call only counts the devices; the second may return fewer, so the list is cut to
  // what was filled.
  EGLint count = 0;
  if (!queryDevices(0, nullptr, &count) || count <= 0) return std::nullopt;
  std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
  if (!queryDevices(count, devices.data(), &count)) return std::nullopt;
  devices.resize(static_cast<size_t>(count));
  std::vector<std::optional<int>> versions;
  for (EGLDeviceEXT device : devices) versions.push_back(describeDevice(device, getDisplay));
  return versions;
}

}  // namespace lumora::platform::renderers
