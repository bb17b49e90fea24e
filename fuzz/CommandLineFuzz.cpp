// Program arguments from whoever starts the program: the input split at NUL
// bytes is argv, parsed and looked up the way programs read their options.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "utility-services/commandline/CommandLineParser.h"
#include "utility/LogHooks.h"

namespace {
// The parser logs every argument; a hook makes the messages be formatted.
void discard(int32_t, const char*, const char*, const char*, const char*, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool hooked = KIVAUtils::SetLogger(discard, nullptr);
  (void)hooked;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  for (size_t at = 0; at <= input.size();) {
    const size_t end = std::min(input.find('\0', at), input.size());
    words.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  KIVAUtils::CommandLineParser parser;
  parser.parseCommandLineArguments(static_cast<int32_t>(words.size()), argv.data());
  std::string value;
  for (const std::string& word : words) {
    const size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    parser.hasArgument(key);
    parser.getValueForArgument(key, value);
    if (key.size() > 2) parser.getValueForArgument(key.substr(2), value);
  }
  return 0;
}
