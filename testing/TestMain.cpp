// The main of every test program. Before any test runs, the system root is
// pointed at a fresh temporary folder of this process, so a test that forgets
// its Sandbox still never writes to the machine's own folders; a Sandbox's
// end returns to this folder, not to "/".

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-test-root-XXXXXX";
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return 2;
  const std::string root = boost::filesystem::canonical(buffer.data()).string();
  setenv("LUMORA_ROOT", root.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  boost::system::error_code ec;
  boost::filesystem::remove_all(root, ec);
  return result;
}
