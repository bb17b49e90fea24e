// Token expansion over any bag and text: lines "name=value" (or "name!" for
// the error marker) up to the first empty line fill the bag, the rest is
// expanded, in both case modes. The
// result may grow by at most 32 values.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "utility-services/installshared/VXProperty.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n\n");
  const std::string definitions = input.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : input.substr(split + 2);

  for (bool ignoreCase : {false, true}) {
    VXProperty bag;
    bag.setIgnoreCase(ignoreCase);
    size_t longest = 0;
    std::istringstream lines(definitions);
    for (std::string line; std::getline(lines, line);) {
      size_t equals = line.find('=');
      std::string value;
      if (equals != std::string::npos) {
        value = line.substr(equals + 1);
      } else if (!line.empty() && line.back() == '!') {
        equals = line.size() - 1;
        value = kVXPropertyError;
      } else {
        continue;
      }
      bag.setProperty(line.substr(0, equals), value);
      if (value.size() > longest) longest = value.size();
    }
    bag.setIgnoreCase(!ignoreCase);
    std::string expanded = text;
    bag.expand(expanded);
    if (expanded.size() > text.size() + 32 * longest) std::abort();
    bag.getInstallLanguage();
  }
  return 0;
}
