// A view hook library for the UI mediator's tests: it appends what it
// receives to the file named by LUMORA_HOOK_RECORD, one line per call.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace KIVAUtils::UIUtils {
class HtmlView;
}

namespace {

void record(const std::string& line) {
  const char* path = std::getenv("LUMORA_HOOK_RECORD");
  if (!path) return;
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void initializeTester(int argc, char** argv) {
  std::string line = "initializeTester " + std::to_string(argc);
  for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  record(line);
}

extern "C" __attribute__((visibility("default"))) void registerHTMLView(
    const char* name, KIVAUtils::UIUtils::HtmlView* view) {
  record(std::string("registerHTMLView ") + name + (view ? " view" : " null"));
}
