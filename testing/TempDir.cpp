/*
 * Creates uniquely named folders with mkdtemp and deletes them, contents included, when their
 * TempDir ends.
 */
#include "testing/TempDir.h"

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <stdexcept>
#include <vector>

namespace lumora::testing {

std::string makeTempDir(const std::string& prefix) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy.
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  return boost::filesystem::canonical(buffer.data()).string();
}

TempDir::TempDir(const std::string& prefix) : path_(makeTempDir(prefix)) {}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal without throwing out of the
  // destructor.
  boost::system::error_code ec;
  boost::filesystem::remove_all(path_, ec);
}

}  // namespace lumora::testing
