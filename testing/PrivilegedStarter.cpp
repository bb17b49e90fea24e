/*
 * Writes a shell script that plays the privileged starter and reads back what it was asked to
 * start. useStandInStarter fixes the answer when it writes the script and starts an empty record;
 * each run of the script appends one request, which starterRequests parses.
 */
#include "testing/PrivilegedStarter.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/auth/Authorization.h"

namespace lumora::testing {
namespace {

constexpr const char* kStandIn = "/private/var/db/lumora/privileged-starter";
constexpr const char* kRecord = "/private/var/db/lumora/privileged-starts";
// Between the arguments of a request, and after each request.
constexpr char kUnit = '\037';
constexpr char kRequest = '\036';

// A sanitizer build's options, which the cleared environment keeps so that
// the program started reports where the tests look (empty elsewhere).
std::string sanitizerOptions() {
  // Read when the script is written, so later changes to these variables in the test do not reach
  // it.
  std::string kept;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = getenv(name)) kept += std::string(" '") + name + "=" + value + "'";
  return kept;
}

}  // namespace

void useStandInStarter(Sandbox& box, StarterAnswer answer) {
  const std::string reply =
      answer == StarterAnswer::kGrant
          ? "exec /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin" + sanitizerOptions() + " \"$@\""
      : answer == StarterAnswer::kRefuse ? "exit 127"
                                         : "exit 126";
  const std::string record = box.writeFile(kRecord, "");
  // Set by chmod, which the umask does not narrow, so that callers under other accounts can
  // append.
  chmod(record.c_str(), 0666);
  // printf repeats its format for each argument: a start of "/bin/x" with "a" is recorded as
  // /bin/x, \037, a, \037, \036.
  const std::string program = box.writeFile(
      kStandIn, "#!/bin/sh\n{ printf '%s\\037' \"$@\"; printf '\\036'; } >> '" + record + "'\n" + reply + "\n");
  chmod(program.c_str(), 0755);
  box.writeFile(platform::auth::kStarterSettingFile, program + "\n");
}

std::vector<std::vector<std::string>> starterRequests(const Sandbox& box) {
  std::vector<std::vector<std::string>> requests;
  if (!box.exists(kRecord)) return requests;
  const std::string text = box.readFile(kRecord);
  std::vector<std::string> current;
  std::string field;
  for (char c : text) {
    if (c == kUnit) {
      current.push_back(field);
      field.clear();
    } else if (c == kRequest) {
      // Only a closing \036 completes a request; text after the last one is dropped.
      requests.push_back(current);
      current.clear();
    } else {
      field += c;
    }
  }
  return requests;
}

}  // namespace lumora::testing
