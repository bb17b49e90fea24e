// The crash reporter framework ZarvoCrashReporter.framework/ZarvoCrashReporter
// (an ELF shared library under the bundle's name). It reports nothing: each
// call is appended to <root>/private/var/db/lumora/CrashReporterCalls, so
// tests see that the host started it. The root is LUMORA_ROOT ("/" without).
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void record(const std::string& line) {
  const char* value = std::getenv("LUMORA_ROOT");
  std::string root = value && *value ? value : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  std::ofstream(root + "/private/var/db/lumora/CrashReporterCalls", std::ios::app) << line << "\n";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ZarvoCrashReporterInitialize(void* first,
                                                                                    void* second,
                                                                                    int flag) {
  record(std::string("ZarvoCrashReporterInitialize ") + (first ? "pointer" : "null") + " " +
         (second ? "pointer" : "null") + " " + std::to_string(flag));
}

extern "C" __attribute__((visibility("default"))) void ZarvoCrashReporterShowOnlyOnce() {
  record("ZarvoCrashReporterShowOnlyOnce");
}
