#pragma once
// Runs one function of a script text in JavaScriptCore: a fresh global
// context per call, text arguments in, a text result out.

#include <cstdint>
#include <string>
#include <vector>

namespace KIVAUtils {

class JSUtils {
 public:
  // True with the function's string result in `result`. False with
  // "JSGlobalContextCreateError", "JSSyntaxError" (then "|" and the engine's
  // message when it gave one), "JSEvaluateError|" plus the message, or
  // "JSFunctionCallError|" (plus the message when making or calling the
  // wrapper threw) when the function threw or returned anything but a
  // string. `logger` is a kiva::AbstractLogger* or null. Safe on any thread.
  // A script still running after `timeLimitMs` (evaluation and call each)
  // is stopped: its evaluation or call fails with the engine's message.
  static bool executeScriptFunction(const std::string& script, const std::string& functionName,
                                    const std::vector<std::string>& args, std::string& result,
                                    void* logger = nullptr,
                                    int64_t timeLimitMs = kDefaultTimeLimitMs);
  static constexpr int64_t kDefaultTimeLimitMs = 10000;
};

}  // namespace KIVAUtils
