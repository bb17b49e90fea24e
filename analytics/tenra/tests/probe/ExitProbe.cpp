// Child of ExitWaitTest: leaves a default-executor task waiting for a byte on
// standard input, says "exiting" and calls exit(). The task writes "ran" once
// it got its byte; exit must wait for it. With the argument "timer" the task
// first arms a one-shot timer and waits for it (at most 20 s), writing
// "timer" when it fired: timers keep working while exit waits. A long timer
// armed before exit is still pending then.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "analytics/tenra/Executors.h"

int main(int argc, char** argv) {
  const bool timer = argc > 1 && std::strcmp(argv[1], "timer") == 0;
  if (timer) tenra::system_timer(std::chrono::hours(1), [] {});
  tenra::default_executor([timer] {
    char c;
    if (read(0, &c, 1) != 1) return;
    if (timer) {
      std::mutex m;
      std::condition_variable cv;
      bool fired = false;
      tenra::system_timer(std::chrono::milliseconds(10), [&] {
        std::lock_guard<std::mutex> lock(m);
        fired = true;
        cv.notify_all();
      });
      std::unique_lock<std::mutex> lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return fired; }))
        (void)!write(1, "timer\n", 6);
    }
    (void)!write(1, "ran\n", 4);
  });
  (void)!write(1, "exiting\n", 8);
  exit(0);
}
