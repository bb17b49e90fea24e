// make demo, the setup tool: one command-line install of a small driver file
// through the product install library's stand-in, in a fresh system root in
// the run folder, kept for a look afterwards.
//
//   setup-demo <run folder>
//
// Says what the tool does as it happens (each step it logs and each progress
// step, with the seconds since it started), then the root, the process
// status and what the library received; exits 1 when the tool failed.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "Narration.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string report(int type, int percent) {
  return "<dict><key>Type</key><integer>" + std::to_string(type) +
         "</integer><key>ErrorCode</key><integer>0</integer><key>Percentage</key><integer>" +
         std::to_string(percent) + "</integer><key>DelayMilliseconds</key><integer>150</integer></dict>";
}

}  // namespace

int main(int argc, char** argv) {
  demo::streamLines();
  const fs::path runFolder = argc > 1 ? argv[1] : "setup-run";
  fs::remove_all(runFolder);
  fs::create_directories(runFolder);
  const fs::path root = fs::canonical(runFolder) / "root";
  const fs::path app = root / "Applications/Zarvo Setup";
  fs::create_directories(app);
  demo::recordRoot(runFolder.string(), root.string());
  fs::create_directories(root / "tmp/media/payload");
  fs::copy_file(LUMORA_DEMO_SETUP, app / "setup");
  fs::copy_file(LUMORA_DEMO_VXPKR, app / "VXPKR.dylib");
  fs::permissions(app / "setup", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const fs::path driver = root / "tmp/media/Driver.xml";
  write(driver,
        "<DriverInfo><ProductInfo><QrpCode>DEMO</QrpCode><TabulaVersion>1.0</TabulaVersion><Platform>osx10"
        "</Platform><EsdDirectory>payload</EsdDirectory></ProductInfo><RequestInfo/></DriverInfo>\n");
  const fs::path calls = root / "tmp/calls.log";
  write(root / "tmp/scenario.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
        "<key>CallLog</key><string>" + calls.string() + "</string>\n"
        "<key>vxpkrInstallProduct</key><dict><key>Progress</key><array>\n" +
            report(1, 25) + report(1, 60) + report(1, 90) + report(2, 100) +
            "\n</array></dict>\n</dict></plist>\n");

  const fs::path log = root / "Library/Logs/Zarvo/Installers/Install.log";
  const std::string output = (fs::canonical(runFolder) / "setup-output.txt").string();
  std::printf("\nsetup demo: setup --install=1 --driverXML=%s\n", driver.c_str());
  int status = -1;
  {
    lumora::testing::ChildProcess setup(
        {(app / "setup").string(), "--install=1", "--driverXML=" + driver.string()}, output,
        {"LUMORA_ROOT=" + root.string(), "LUMORA_VXPKR_SCENARIO=" + (root / "tmp/scenario.plist").string()});
    const demo::Narrator narrator("setup");
    demo::FileFollower printed(output), logged(log.string());
    // The tool's steps are its log records from information up: the level,
    // then pid, module, module, component, two texts, thread and code.
    static const std::regex step("^[^|]*\\| \\[(INFO|WARN|ERROR|FATAL)\\] \\|(?:[^|]*\\|){3} *([^| ]*) *\\|(?:[^|]*\\|){4} ?(.*)$");
    int lastPercent = -1;
    demo::followWhile([&] { return setup.running(); },
                      [&] {
                        for (const std::string& line : printed.newLines()) {
                          const int percent = demo::progressPercent(line);
                          if (percent >= 0 && percent != lastPercent)
                            narrator.say("progress " + std::to_string(percent) + " %");
                          if (percent >= 0) lastPercent = percent;
                          else if (line.rfind("Exit Code: ", 0) == 0)
                            narrator.say(line.substr(0, line.find_last_not_of(' ') + 1));
                        }
                        for (const std::string& line : logged.newLines()) {
                          std::smatch m;
                          if (std::regex_search(line, m, step) && m[3].str().rfind("Exit Code", 0) != 0)
                            narrator.say(m[2].str() + ": " + m[3].str());
                        }
                      });
    status = setup.wait(0);
  }
  const int code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("  system root: %s\n  process status %d\n  the library received:\n", root.c_str(), code);
  if (fs::exists(calls))
    for (const std::string& line : demo::FileFollower(calls.string()).newLines(true))
      std::printf("    %s\n", line.c_str());
  std::printf("  log: %s\n", log.c_str());
  return code == 0 ? 0 : 1;
}
