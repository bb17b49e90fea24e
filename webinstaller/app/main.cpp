// webinstaller: the web installer, started from its disk image, as its
// elevated child, as the clean-up copy or to extract its embedded details.
#include "webinstaller/app/RunModes.h"

#include <cstdio>

int main(int argc, char** argv) {
  // The silent run's lines keep their order among those of the setup tool,
  // which writes to the same output, also when that output is a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return webinstaller::runWebInstaller(argc, argv);
}
