// The maker's message-bus wrapper library FerroxWrapper.dylib, as far as its
// clients bind it: "initializeFerrox", "closeFerrox" and "sendMessage". It
// reaches no bus: every call is appended to a record under the root, one a
// line ("initializeFerrox|<client id>", "sendMessage|<type>|<target>|<data>",
// "closeFerrox"; line feeds of a text written as "\n"). The property list
// named by LUMORA_FERROX_SCENARIO may give "InitializeFerroxResult" (an
// integer, 0 by default), which initializeFerrox returns.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "standins/ferroxwrapper/FerroxWrapperRecord.h"

namespace {

// The record that crosses the library's boundary, laid out as its clients
// lay it out.
struct FerroxWrapperMsg {
  const char* messageType;
  const char* messageData;
  const char* target;
  const char* fourth;
  uint8_t flag;
};

std::string escaped(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n')
      out += "\\n";
    else
      out += *p;
  }
  return out;
}

void append(const std::string& line) {
  const std::string path = lumora::platform::sysPath(lumora::ferroxstandin::kRecordFile);
  const std::string folder = path.substr(0, path.rfind('/'));
  for (size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at)
    mkdir(folder.substr(0, at).c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
    // Only the tests read the record.
  }
  close(fd);
}

int initializeResult() {
  const char* scenario = std::getenv("LUMORA_FERROX_SCENARIO");
  if (!scenario || !*scenario) return 0;
  auto plist = lumora::platform::Plist::load(scenario);
  if (!plist) return 0;
  return static_cast<int>(plist->getInt("InitializeFerroxResult").value_or(0));
}

}  // namespace

#define FERROX_EXPORT extern "C" __attribute__((visibility("default")))

FERROX_EXPORT int initializeFerrox(void* logFunction, const char* clientId, void* receive) {
  (void)logFunction, (void)receive;
  append("initializeFerrox|" + escaped(clientId));
  return initializeResult();
}

FERROX_EXPORT void closeFerrox() { append("closeFerrox"); }

#ifndef FERROX_WITHOUT_SEND_MESSAGE
FERROX_EXPORT int sendMessage(FerroxWrapperMsg* message) {
  if (!message) return -1;
  append("sendMessage|" + escaped(message->messageType) + "|" + escaped(message->target) + "|" +
         escaped(message->messageData));
  return 0;
}
#endif
