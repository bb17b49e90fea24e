#pragma once
#include <cstdint>

namespace kiva {

// A target writes a record only when the record's level is at least its own.
enum Log_Level : int32_t {
  TRACE = 10,
  DEBUG = 20,
  INFO = 30,
  WARN = 40,
  ERROR = 50,
  FATAL = 60,
  NONE = 70,
};

}  // namespace kiva
