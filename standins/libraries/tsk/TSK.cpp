// The plug-in installer library TSK.dylib: see README.md beside this file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "standins/libraries/tsk/PluginStore.h"

namespace fs = std::filesystem;
namespace store = lumora::standins::pluginstore;

namespace {

constexpr const char* kRecordFolder = "/private/var/db/lumora/TSK";
constexpr const char* kDesktopAppId = "KQZK";

// These names are the keys of the scenario's entries; the numbers must stay in step with the cases
// of perform.
const char* commandName(int32_t command) {
  switch (command) {
    case 0: return "install";
    case 1: return "uninstall";
    case 2: return "list";
    case 3: return "installForAllFromDir";
    case 4: return "installFromDir";
    default: return "";
  }
}

// `result` is optional so that a scripted 0 differs from no script at all.
struct Scenario {
  std::optional<int32_t> result;
  std::string output;
};

// The scenario's entry for a command: LUMORA_TSK_SCENARIO names a property
// list keyed by command name.
Scenario scenarioFor(int32_t command) {
  Scenario scenario;
  const char* file = std::getenv("LUMORA_TSK_SCENARIO");
  // A variable set to an empty text counts as unset.
  if (!file || !*file) return scenario;
  const auto plist = lumora::platform::Plist::load(file);
  if (!plist) return scenario;
  const auto entry = plist->getDict(commandName(command));
  if (!entry) return scenario;
  // The two entries are independent: a scenario may give an output without a result, or the
  // reverse.
  if (const auto result = entry->getInt("Result")) scenario.result = static_cast<int32_t>(*result);
  if (const auto output = entry->getString("Output")) scenario.output = *output;
  return scenario;
}

// Callers of every user append to the one record, so the folder is open to
// all, as /tmp is.
void record(const std::string& line) {
  const std::string folder = lumora::platform::sysPath(kRecordFolder);
  std::error_code ignored;
  if (!fs::is_directory(folder, ignored)) {
    fs::create_directories(folder, ignored);
    // create_directories is subject to the umask, so the mode is set afterwards, and only on a new
    // folder. The sticky bit keeps users from removing each other's files there.
    chmod(folder.c_str(), 01777);
  }
  const std::string path = folder + "/Calls";
  // With O_APPEND and a single write for each line, callers in different processes add at the end
  // instead of overwriting one another. A link at this path makes the open fail.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  // Undoes the umask for a file just made. For a caller who does not own the file this fails and
  // is ignored, as is a failed write: the record never decides the result of a call.
  fchmod(fd, 0666);
  const std::string text = line + "\n";
  ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

void say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // Flushed at once, so the text keeps its place among output that the host writes by other means.
  std::fflush(stdout);
}

int32_t installOne(const std::string& storeFolder, const std::string& package) {
  store::Plugin plugin;
  std::string error;
  const int32_t result = store::install(storeFolder, package, plugin, error);
  if (result == store::kOk)
    say("TSK: installed " + plugin.name + " " + plugin.version + " for " + plugin.product + "\n");
  else
    say("TSK: cannot install " + package + ": " + error + "\n");
  return result;
}

// Every package of the folder, by name; the first failure is the result.
int32_t installFolder(const std::string& storeFolder, const std::string& folder) {
  std::error_code failure;
  std::vector<std::string> packages;
  // The error code forms of the iterator are used so that an unreadable folder ends the loop
  // instead of throwing.
  for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure))
    if (it->is_regular_file() && store::isPackageFile(it->path().string()))
      packages.push_back(it->path().string());
  // An error part way through the listing also ends here, before anything is installed, so a
  // partial list is never acted on.
  if (failure) {
    say("TSK: cannot read " + folder + "\n");
    return store::kNotFound;
  }
  // Directory order is not defined; sorting makes the order of installs and messages repeatable.
  std::sort(packages.begin(), packages.end());
  int32_t result = store::kOk;
  for (const std::string& package : packages) {
    const int32_t one = installOne(storeFolder, package);
    // Later packages are still tried after a failure. Results of 0, -3 and -4 give -3, and a
    // folder without packages gives kOk.
    if (one != store::kOk && result == store::kOk) result = one;
  }
  return result;
}

// An empty list is a success too and prints a count of 0.
int32_t listPlugins(const std::string& product) {
  const std::vector<store::Plugin> plugins = store::list(store::userStore(), product);
  std::string text = "TSK: " + std::to_string(plugins.size()) + " plug-in(s) for " + product + "\n";
  for (const store::Plugin& plugin : plugins)
    text += plugin.name + "\t" + plugin.version + "\t" + plugin.product + "\n";
  say(text);
  return store::kOk;
}

// Commands 3 and 4 differ only in the store: 3 installs into the machine-wide one, 4 into the
// effective user's. Single installs, removals and listings work on the user's store.
int32_t perform(int32_t command, const std::string& argument) {
  switch (command) {
    case 0:
      return installOne(store::userStore(), argument);
    case 1: {
      const int32_t result = store::uninstall(store::userStore(), argument);
      say(result == store::kOk ? "TSK: removed " + argument + "\n"
                               : "TSK: cannot remove " + argument + "\n");
      return result;
    }
    case 2:
      return listPlugins(argument);
    case 3:
      return installFolder(store::machineStore(), argument);
    case 4:
      return installFolder(store::userStore(), argument);
    default:
      return store::kNotFound;
  }
}

}  // namespace

// The order matters: the call is recorded before the scenario is consulted, so scripted calls
// appear in the record as well. A null argument is treated as an empty text.
extern "C" __attribute__((visibility("default"))) int32_t executePluginAction(
    const char* callerName, const char* callerVersion, bool (*isAppRunning)(const char*),
    int32_t command, const char* argument) {
  const std::string text = argument ? argument : "";
  // The answer goes into the record only and holds nothing up; without a callback the app counts
  // as not running.
  const bool running = isAppRunning && isAppRunning(kDesktopAppId);
  record(std::string("caller=") + (callerName ? callerName : "") +
         "|version=" + (callerVersion ? callerVersion : "") +
         "|command=" + std::to_string(command) + "|argument=" + text +
         "|uid=" + std::to_string(getuid()) + "|euid=" + std::to_string(geteuid()) +
         "|" + kDesktopAppId + "=" + (running ? "running" : "not running"));
  const Scenario scenario = scenarioFor(command);
  if (!scenario.output.empty()) say(scenario.output);
  // A scripted result replaces the real work. With only an output scripted, that text is printed
  // and the command is then carried out as usual.
  if (scenario.result) return *scenario.result;
  return perform(command, text);
}
