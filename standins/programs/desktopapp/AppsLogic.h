#pragma once
// The bus behaviour of the desktop app and desktop service stubs toward the
// web installer (APPS-LOGIC.md). Runs only when the scenario asks; -1 when it
// did not, else the program's exit status.

namespace lumora::standins::desktopapp {

int runAppsLogic(int argc, char** argv);

}  // namespace lumora::standins::desktopapp
