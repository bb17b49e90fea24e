// make demo, second part: one silent run of installengine from signed
// installer media in a kept system root, as the parent with its headless view.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/InstallerMedia.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/Sandbox.h"

int main() {
  lumora::testing::Sandbox::Options options;
  options.keep = true;
  lumora::testing::Sandbox box(options);
  const std::string work = box.root() + "/demo-signing";
  std::filesystem::create_directories(work);
  lumora::testing::InstallerMedia::Options media;
  media.engineBundle = LUMORA_DEMO_ENGINE_BUNDLE;
  media.codesignTool = LUMORA_DEMO_CODESIGN;
  lumora::testing::InstallerMedia installer(box, work, media);
  std::printf("installengine: installer media at %s\n", installer.folder().c_str());
  // The elevated child starts from the media: blessing installs the helper
  // tool stand-in, which may start the programs of the media's folder.
  box.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, LUMORA_DEMO_HELPERTOOL);
  box.allowHelperToolPrograms({}, {installer.folder()});

  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  const std::string output = box.root() + "/installengine-output.txt";
  lumora::testing::ChildProcess engine({installer.executable(), "--silent=1"}, output);
  const int status = engine.wait(120000);
  const int code = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  const std::string log = box.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log";
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const bool ended = text.str().find("Workflow end.") != std::string::npos;
  std::printf("installengine: silent run ended with exit code %d; log %s\n", code, log.c_str());
  return code == 0 && ended ? 0 : 1;
}
