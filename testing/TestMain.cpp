// The main of every test program. Before any test runs, the system root is
// pointed at a fresh temporary folder of this process, so a test that forgets
// its Sandbox still never writes to the machine's own folders; a Sandbox's
// end returns to this folder, not to "/". No test draws on the desktop of
// the person running them: the display is forgotten, and the GTK tests
// start X servers of their own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <exception>
#include <memory>

#include "testing/LockSets.h"
#include "testing/TempDir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<lumora::testing::TempDir> root;
  try {
    root = std::make_unique<lumora::testing::TempDir>("lumora-test-root");
  } catch (const std::exception&) {
    return 2;
  }
  setenv("LUMORA_ROOT", root->path().c_str(), 1);
  unsetenv("DISPLAY");
  const std::time_t start = std::time(nullptr);
  const int result = RUN_ALL_TESTS();
  lumora::testing::removeLockSets(root->path(), start);
  return result;
}
