#include "testing/Files.h"

#include <fstream>
#include <sstream>

namespace lumora::testing {

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace lumora::testing
