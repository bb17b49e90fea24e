/*
 * Runs xpc::Connection against small servers on threads of the same process, over real sockets in
 * a Sandbox. The tests share a pattern: open the listener first, start a server thread that
 * accepts one client, drive the connection, then join the thread. echoServer answers frames and
 * sendAndWait turns the two handlers of a send into one string, so results compare as plain text
 * such as "reply re:one" or "error 4097". Together they pin down message order, the errors after a
 * break, and what the destructor must have finished when it returns.
 */
#include "platform/xpc/XPCConnection.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "testing/Sandbox.h"

namespace xpc = lumora::platform::xpc;

namespace {

// Answers `count` messages of one client with "re:" + message, then closes.
std::thread echoServer(int listener, int count) {
  // The thread blocks in accept until a client connects, so a test that joins it must have
  // connected first. Client and server share one process, so the peer's pid has to equal getpid();
  // otherwise the answer starts with "stranger:" and the comparison in the test fails.
  return std::thread([listener, count] {
    int client = accept(listener, nullptr, nullptr);
    pid_t pid;
    uid_t uid;
    gid_t gid;
    bool known = xpc::peerCredentials(client, pid, uid, gid) && pid == getpid();
    for (int i = 0; i < count; ++i) {
      std::string message;
      if (!xpc::readFrame(client, message)) break;
      xpc::writeFrame(client, (known ? "re:" : "stranger:") + message);
    }
    close(client);
  });
}

// A promise takes one value only: a second set_value throws, so this also relies on a send calling
// just one of its handlers, once.
struct Outcome {
  std::promise<std::string> done;
  void reply(const std::string& text) { done.set_value("reply " + text); }
  void error(int code, const std::string&) { done.set_value("error " + std::to_string(code)); }
};

// The handlers share ownership of the Outcome because a reply may come after the 10 second wait
// has given up; the promise must still exist then.
std::string sendAndWait(xpc::Connection& connection, const std::string& text) {
  auto outcome = std::make_shared<Outcome>();
  auto result = outcome->done.get_future();
  connection.send(
      text, [outcome](const std::string& r) { outcome->reply(r); },
      [outcome](int code, const std::string& d) { outcome->error(code, d); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "timeout";
  return result.get();
}

TEST(XPCConnection, MessagesAndRepliesInOrderThenInvalidation) {
  lumora::testing::Sandbox sandbox;
  int listener = xpc::listenAt(xpc::servicePath("test.service"));
  ASSERT_GE(listener, 0);
  EXPECT_TRUE(xpc::Connection::serviceExists("test.service"));
  std::thread server = echoServer(listener, 2);
  xpc::Connection connection("test.service", true);
  std::promise<void> invalidated;
  connection.setInvalidationHandler([&] { invalidated.set_value(); });
  connection.resume();
  EXPECT_EQ(sendAndWait(connection, "one"), "reply re:one");
  // Large enough to exercise a long frame both ways: "reply " is 6 characters, "re:" is 3 and the
  // text 100000, which makes 100009.
  EXPECT_EQ(sendAndWait(connection, std::string(100000, 'x')).size(), 100009u);
  // Joining first makes sure the server has closed its socket before "three" is sent. The listener
  // stays open, so the error comes from the broken connection and not from a missing service.
  server.join();
  // The service has gone: the next message fails and the connection breaks.
  EXPECT_EQ(sendAndWait(connection, "three"), "error 4097");
  EXPECT_EQ(invalidated.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Once the connection is invalid the code changes from 4097 to 4099.
  EXPECT_EQ(sendAndWait(connection, "four"), "error 4099");
  close(listener);
}

// Also counts ".", ".." and the descriptor of the open folder itself, so only the difference
// between two calls means anything.
int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

TEST(XPCConnection, ConnectionThatGoesClosesItsSocket) {
  lumora::testing::Sandbox sandbox;
  int listener = xpc::listenAt(xpc::servicePath("test.service"));
  ASSERT_GE(listener, 0);
  // Taken with the listener already open, so that only the sockets of the connection and of the
  // server's client can change the count.
  const int before = openDescriptors();
  std::thread server = echoServer(listener, 1);
  {
    xpc::Connection connection("test.service", true);
    connection.resume();
    EXPECT_EQ(sendAndWait(connection, "one"), "reply re:one");
  }
  server.join();
  // The queue and its socket end with the connection, not some time later.
  EXPECT_EQ(openDescriptors(), before);
  close(listener);
}

// A connection dropped by its own handler neither waits for itself nor
// leaves its queue running; one dropped while a message waits for its reply
// ends that message with an error instead of waiting for the service.
TEST(XPCConnection, DroppedFromItsHandlerOrWhileWaiting) {
  lumora::testing::Sandbox sandbox;
  int listener = xpc::listenAt(xpc::servicePath("test.service"));
  ASSERT_GE(listener, 0);
  std::thread server = echoServer(listener, 1);
  auto connection = std::make_shared<xpc::Connection>("test.service", true);
  connection->resume();
  std::promise<std::string> done;
  std::shared_ptr<xpc::Connection> held = connection;
  connection->send(
      "one",
      [&](const std::string& reply) {
        held.reset();  // the last reference: the connection goes on its own queue
        done.set_value(reply);
      },
      [&](int, const std::string&) { done.set_value("error"); });
  connection.reset();
  auto answer = done.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "re:one");
  server.join();

  // A service that takes the message and never answers.
  std::promise<int> silentReady;
  std::thread silent([&] {
    int client = accept(listener, nullptr, nullptr);
    std::string message;
    xpc::readFrame(client, message);
    // Set only after the message was read, so the test drops the connection when the service
    // already has the message.
    silentReady.set_value(client);
  });
  std::promise<std::string> failed;
  int client = -1;
  {
    xpc::Connection waiting("test.service", true);
    waiting.resume();
    waiting.send(
        "two", [&](const std::string&) { failed.set_value("reply"); },
        [&](int code, const std::string&) { failed.set_value("error " + std::to_string(code)); });
    auto ready = silentReady.get_future();
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    client = ready.get();
    silent.join();
  }  // gone while the service still holds the socket open
  auto outcome = failed.get_future();
  // A wait of zero seconds: the destructor must have run the error handler before it returned.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "error 4097");
  close(client);
  close(listener);
}

TEST(XPCConnection, NoServiceGivesAnError) {
  lumora::testing::Sandbox sandbox;
  EXPECT_FALSE(xpc::Connection::serviceExists("absent"));
  xpc::Connection connection("absent", true);
  connection.resume();
  // Neither the constructor nor resume() reports the missing service; the first message does,
  // through its error handler.
  EXPECT_EQ(sendAndWait(connection, "x"), "error 4099");
}

TEST(XPCConnection, LongSocketPathsAndOversizedFrames) {
  lumora::testing::Sandbox sandbox;
  const std::string name(70, 's');  // beyond the 107 bytes of a socket address
  int listener = xpc::listenAt(xpc::servicePath(name));
  ASSERT_GE(listener, 0) << strerror(errno);
  std::thread server = echoServer(listener, 1);
  int fd = xpc::connectTo(xpc::servicePath(name));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(xpc::writeFrame(fd, "long"));
  std::string reply;
  ASSERT_TRUE(xpc::readFrame(fd, reply));
  EXPECT_EQ(reply, "re:long");
  close(fd);
  server.join();
  close(listener);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const unsigned char huge[4] = {0x7f, 0xff, 0xff, 0xff};
  // No body follows and pair[0] stays open, so readFrame has to refuse on these four bytes alone;
  // waiting for more would block the test.
  ASSERT_EQ(write(pair[0], huge, 4), 4);
  EXPECT_FALSE(xpc::readFrame(pair[1], reply));
  EXPECT_FALSE(xpc::writeFrame(pair[0], std::string(xpc::kMaxFrameBytes + 1, 'x')));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
