/*
 * Copies the script source named at compile time by LUMORA_SCRIPTED_USER_SOURCE and appends a call
 * that passes the pause.
 */
#include "testing/ScriptedUser.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumora::testing {

std::string writeScriptedUser(const std::string& folder, int pauseMs) {
  std::ifstream in(LUMORA_SCRIPTED_USER_SOURCE);
  std::stringstream source;
  source << in.rdbuf();
  // An unopened source leaves the stream failed, so this throws before any folder or file is made.
  if (!in) throw std::runtime_error("cannot read " + std::string(LUMORA_SCRIPTED_USER_SOURCE));
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/scripted-user.js";
  // A negative pause is written as 0.
  std::ofstream(path) << source.str() << "\nlumoraScriptedUser(" << (pauseMs < 0 ? 0 : pauseMs) << ");\n";
  return path;
}

std::string scriptedUserEnvironment(const std::string& folder, int pauseMs) {
  return "LUMORA_WEBVIEW_TEST_SCRIPT=" + writeScriptedUser(folder, pauseMs);
}

}  // namespace lumora::testing
