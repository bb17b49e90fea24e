// A helper tool for tests that answers every request with the text of the
// root's "private/var/db/lumora/HelperToolReply" and keeps the last request
// in "private/var/run/<label>.request".

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/root/SystemRoot.h"
#include "platform/xpc/XPCConnection.h"

namespace lp = lumora::platform;

// The parent binds the socket before it forks and returns 0 after opening the pid file, so a test
// can connect as soon as the command returns. The child serves from then on.
int main(int argc, char** argv) {
  std::string label = "com.zarvo.zqz.installer.v2";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--root=", 0) == 0) lp::setSystemRoot(arg.substr(7));
    if (arg.rfind("--label=", 0) == 0) label = arg.substr(8);
  }
  // A client that hangs up before its answer makes the write fail instead of killing the tool; the
  // inner loop then drops that client.
  signal(SIGPIPE, SIG_IGN);
  int listener = lp::xpc::listenAt(lp::xpc::servicePath(label));
  if (listener < 0) return 1;
  pid_t server = fork();
  if (server < 0) return 1;
  if (server > 0) {
    std::ofstream pidFile(lp::sysPath("/private/var/run/" + label + ".pid"));
    pidFile << server << "\n";
    return pidFile ? 0 : 1;
  }
  setsid();
  for (;;) {
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    while (lp::xpc::readFrame(client, request)) {
      // The temporary stream closes at the end of this statement, so the request is in its file
      // before the answer goes out.
      std::ofstream(lp::sysPath("/private/var/run/" + label + ".request")) << request;
      // Opened anew for each request, so a test can change the answer between two requests on one
      // connection.
      std::ifstream in(lp::sysPath("/private/var/db/lumora/HelperToolReply"));
      std::stringstream answer;
      answer << in.rdbuf();
      if (!lp::xpc::writeFrame(client, answer.str())) break;
    }
    close(client);
  }
}
