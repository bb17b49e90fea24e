#pragma once
// The scripted user of the GTK runs (ScriptedUser.js): a person who takes
// every screen's default, after `pauseMs` on each screen. The web view of a
// test build runs it in every local page when the run's environment holds
// the entry below.

#include <string>

namespace lumora::testing {

// Writes the script into `folder` and returns its path.
std::string writeScriptedUser(const std::string& folder, int pauseMs = 0);
// "LUMORA_WEBVIEW_TEST_SCRIPT=" + the path of the script written into `folder`.
std::string scriptedUserEnvironment(const std::string& folder, int pauseMs = 0);

}  // namespace lumora::testing
