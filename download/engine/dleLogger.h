#pragma once
// The download engine's logger: every engine class logs through
// dleLogger::getCurrentLogger(), which creates on first use a logger tagged
// "GQE" and its file target "DLM.log" in the console user's
// Library/Logs/Lumora/ZQZ/ZarvoDownload, registered with the logging core.
// Creation is serialised, so threads that log first at the same time share
// one logger; closing must not race with logging (the library reference's
// release closes it, see closeDLELibRef).

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "download/engine/Private.h"
#include "utility-services/logging/Logger.h"

namespace kiva {
class LogTargetDefault;
}

class dleLogger final : public kiva::Logger {
 public:
  static dleLogger* getCurrentLogger();
  static void initLogger();
  static void closeLogger();
  ~dleLogger();

  // The folder of DLM.log, made with its parents when missing.
  static std::string logFolder();

 private:
  dleLogger();
  kiva::LogTargetDefault* target_ = nullptr;  // owned

  static std::atomic<dleLogger*> currLogger;
  static std::atomic<bool> isInit;
};

// One engine log line at `level`, with an empty caller text.
void DLELog(int32_t level, const char* format, ...) KIVA_PRINTF(2, 3);
