// A test hook library of the installer's views: it keeps every call it
// receives as one line of text, for the test that loaded it to read.
#include <string>
#include <vector>

namespace {
std::vector<std::string>& calls() {
  static std::vector<std::string> all;
  return all;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void initializeTester(int argc, char** argv) {
  std::string line = "initializeTester " + std::to_string(argc);
  for (int i = 0; i < argc && argv; ++i) line += std::string(" ") + (argv[i] ? argv[i] : "");
  calls().push_back(line);
}

__attribute__((visibility("default"))) void registerHTMLView(const char* name, void* view) {
  calls().push_back(std::string("registerHTMLView ") + (name ? name : "") + (view ? " view" : " null"));
}

__attribute__((visibility("default"))) void finalizeTester() { calls().push_back("finalizeTester"); }

// Read by the test through the same loaded copy.
__attribute__((visibility("default"))) const std::vector<std::string>* testerCalls() { return &calls(); }
}
