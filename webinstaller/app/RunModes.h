#pragma once
// The web installer's entry: pre-initialisation, then exactly one run mode
// (extract the embedded details, clean up after the parent, or the normal
// run), then the context's teardown.

#include <string>

namespace webinstaller {

// The exit code of the run.
int runWebInstaller(int argc, char** argv);

// Deletes the installer's disk image file: a regular file only, never
// through a link.
void deleteInstallerDmg(const std::string& path);
// Deletes the folder that holds the running bundle when the bundle is this
// program's own temporary copy; anything else is left, with a warning.
void deleteRunningAppFolder();

}  // namespace webinstaller
