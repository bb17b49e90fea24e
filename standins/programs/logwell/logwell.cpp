// Logwell tool sourceApp=<app> hostName=<host> configFile=<path>
//
// The log-collector tool. A run records, one line at a time, into
// <root>/private/var/db/lumora/Logwell/<pid>.txt:
//   pid=<pid>
//   uid=<real uid> <effective uid>
//   program=<the running program's path>
//   arg=<argument>            one line each, in order
//   started
//   config=read|unreadable    whether the configuration parsed with a "logs" root
//   logs=<n>                  its "log" elements
//   token=read|unreadable     whether the file of the "ORN" entry could be read
//                             (its content is never written anywhere)
//   archive=<name>|none
//   end
// The archive "ZarvoLogs_<pid>_<seconds>.zip" (an empty ZIP) goes into the
// user's Logs folder + "LWT", made when missing.
//
// Scenario, the property list named by LUMORA_LOGWELL_SCENARIO (optional):
//   ExitStatus  integer, default 0
//   Archive     boolean, default true
//   WaitFor     string: a path; before writing the archive the tool waits
//               (up to two minutes) until something exists there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <pugixml.hpp>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "standins/programs/logwell/Logwell.h"
#include "utility/FileUtils.h"

namespace lp = lumora::platform;
namespace lw = lumora::standins::logwell;

namespace {

int recordFd = -1;

void record(const std::string& line) {
  if (recordFd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(recordFd, text.data(), text.size());
}

bool readable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n = 0;
  bool ok = true;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

std::string argumentValue(int argc, char** argv, const std::string& key) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, key.size() + 1, key + "=") == 0) return arg.substr(key.size() + 1);
  }
  return {};
}

bool writeArchive(std::string& name) {
  std::string folder;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_LOGS, folder))
    return false;
  folder += "/LWT";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  name = std::string(lw::kArchivePrefix) + "_" + std::to_string(::getpid()) + "_" +
         std::to_string(seconds) + ".zip";
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The end record of an archive without entries.
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const bool ok = ::write(fd, empty.data(), empty.size()) == static_cast<ssize_t>(empty.size());
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string recordPath =
      lp::sysPath(lw::kRecordFolder) + "/" + std::to_string(::getpid()) + ".txt";
  recordFd = ::open(recordPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  record("pid=" + std::to_string(::getpid()));
  record("uid=" + std::to_string(::getuid()) + " " + std::to_string(::geteuid()));
  std::error_code ec;
  record("program=" + std::filesystem::read_symlink("/proc/self/exe", ec).string());
  for (int i = 1; i < argc; ++i) record(std::string("arg=") + argv[i]);
  record("started");

  std::optional<lp::Plist> scenario;
  if (const char* file = std::getenv(lw::kScenarioVariable); file && *file)
    scenario = lp::Plist::load(file);
  auto integer = [&](const char* key, int64_t fallback) {
    const auto value = scenario ? scenario->getInt(key) : std::nullopt;
    return value ? *value : fallback;
  };

  pugi::xml_document config;
  const std::string configPath = argumentValue(argc, argv, "configFile");
  const bool parsed = !configPath.empty() && config.load_file(configPath.c_str()) &&
                      config.child("logs");
  record(std::string("config=") + (parsed ? "read" : "unreadable"));
  int logs = 0;
  std::string tokenPath;
  for (const pugi::xml_node log : config.child("logs").children("log")) {
    ++logs;
    if (std::string(log.attribute("id").value()) == "ORN") tokenPath = log.attribute("value").value();
  }
  record("logs=" + std::to_string(logs));
  record(std::string("token=") + (!tokenPath.empty() && readable(tokenPath) ? "read" : "unreadable"));

  if (const auto wait = scenario ? scenario->getString("WaitFor") : std::nullopt; wait) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    struct stat st {};
    while (::lstat(wait->c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::string archive = "none";
  const auto wanted = scenario ? scenario->getBool("Archive") : std::nullopt;
  if (!wanted || *wanted) {
    std::string name;
    if (writeArchive(name)) archive = name;
  }
  record("archive=" + archive);
  record("end");
  if (recordFd >= 0) ::close(recordFd);
  return static_cast<int>(integer("ExitStatus", 0));
}
