#include "testing/Files.h"

#include "platform/fileio/FileIO.h"

namespace lumora::testing {

std::string readWholeFile(const std::string& path) {
  std::string content;
  if (!platform::fileio::readFile(path, content)) content.clear();
  return content;
}

}  // namespace lumora::testing
