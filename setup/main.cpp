// The setup tool: drives the product install library for one product, from
// its command line or as the server end of a named-pipe channel.
#include <cstdio>
#include <cstring>

#include "setup/AppContext.h"

int main(int argc, char** argv) {
  setup::startCrashReporter(argc, argv);
  if (argc == 2 && std::strncmp(argv[1], "--help", 6) == 0) {
    setup::printUsage();
    return 0;
  }
  setup::AppContext& context = setup::AppContext::getInstance();
  context.setArguments(argc, argv);
  context.run();
  context.finish();
  std::printf("Exit Code: %d          \n", context.exitCode());
  std::fflush(stdout);
  return setup::processStatus(context.exitCode());
}
