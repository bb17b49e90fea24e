// Child of ExitWaitTest: leaves a default-executor task waiting for a byte on
// standard input, says "exiting" and calls exit(). The task writes "ran" once
// it got its byte; exit must wait for it.
#include <stdlib.h>
#include <unistd.h>

#include "analytics/tenra/Executors.h"

int main() {
  tenra::default_executor([] {
    char c;
    if (read(0, &c, 1) == 1) (void)!write(1, "ran\n", 4);
  });
  (void)!write(1, "exiting\n", 8);
  exit(0);
}
