// Round trips and messages per second between two processes: through the
// install engine's message gateway (a child that answers every message), and
// through a bare FIFO pair whose child echoes each packet.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "installengine/core/MessageGateway.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"

namespace {

// Measures the same message traffic over two transports, so that the gateway's cost can be read
// against plain FIFO reads and writes. Both runners send a batch, wait until the whole batch has
// been answered, and report messages as items. On the gateway side, dispatch forwards outgoing
// text and counts what comes back, while waitForAnswers blocks the benchmark loop on that count.
// The mutex guards the count, and the gateway pointer must be set before the first message is
// sent.
MessageGateway* gateway = nullptr;
std::mutex mutex;
std::condition_variable arrived;
long answers = 0;

void dispatch(MessageTarget target, const std::string& text) {
  if (target == MessageTarget::OtherProcess) {
    gateway->sendIPCMessage(text);
    return;
  }
  std::lock_guard<std::mutex> hold(mutex);
  ++answers;
  arrived.notify_all();
}

// The count is cumulative, so callers pass the total sent so far, not the batch size: with 64 in
// flight, the second iteration waits for 128. The predicate is checked under the lock, so answers
// that arrive before the wait are not missed.
void waitForAnswers(long count) {
  std::unique_lock<std::mutex> hold(mutex);
  arrived.wait(hold, [&] { return answers >= count; });
}

const std::string kData = "<messageData><driverXMLData>&lt;DriverInfo/&gt;</driverXMLData></messageData>";

// One child for the whole benchmark; `inFlight` messages are sent before waiting.
void runGateway(benchmark::State& state, int inFlight) {
  lumora::testing::Sandbox box;
  box.installProgram(
      "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox/installengine.app/Contents/MacOS/installengine",
      GATEWAY_PROBE);
  MessageGateway g;
  gateway = &g;
  // Reset because this runner is called repeatedly and its own sent total restarts at zero.
  answers = 0;
  g.initialize("", &dispatch);
  if (!g.launchSelf(true, "", "", false) || !g.connectOverIPC(true)) {
    state.SkipWithError("no child");
    return;
  }
  long sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < inFlight; ++i) g.sendMessage(MessageTarget::OtherProcess, "installVXProduct", kData);
    sent += inFlight;
    waitForAnswers(sent);
  }
  state.SetItemsProcessed(sent);
  g.sendMessage(MessageTarget::OtherProcess, "quit", "");
  g.finalize();
  // Cleared only after finalize, since dispatch dereferences it.
  gateway = nullptr;
  int status = 0;
  wait(&status);
}

bool readAll(int fd, char* bytes, size_t count) {
  // A read may return fewer bytes than asked for, so it repeats until the packet is whole; end of
  // file or an error gives false.
  while (count > 0) {
    const ssize_t n = read(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The same packet shape as the bridge's: a 12-byte header and the text with its NUL.
void runRawFifo(benchmark::State& state, int inFlight) {
  lumora::testing::TempDir dir("lumora-fifo-bench");
  const std::string out = dir.path() + "/out", in = dir.path() + "/in";
  mkfifo(out.c_str(), 0600);
  mkfifo(in.c_str(), 0600);
  const std::string text = MessageGateway::buildMessage("installVXProduct", kData);
  std::string packet(12, '\0');
  // Counts the closing NUL: a text of 200 bytes gives length 201 and a packet of 213.
  const uint32_t length = static_cast<uint32_t>(text.size() + 1);
  const int32_t kind = 10, id = 0xFFFF;
  std::memcpy(&packet[0], &kind, 4);
  std::memcpy(&packet[4], &id, 4);
  std::memcpy(&packet[8], &length, 4);
  packet += text;
  packet.push_back('\0');
  const pid_t child = fork();
  if (child == 0) {
    // Opening a FIFO blocks until its other end is opened, so both processes must open `out`
    // before `in`; opposite orders would deadlock.
    const int r = open(out.c_str(), O_RDONLY), w = open(in.c_str(), O_WRONLY);
    std::string buffer(packet.size(), '\0');
    while (readAll(r, &buffer[0], buffer.size()) && writeAll(w, buffer.data(), buffer.size())) {
    }
    _exit(0);
  }
  const int w = open(out.c_str(), O_WRONLY), r = open(in.c_str(), O_RDONLY);
  std::string echo(packet.size(), '\0');
  long sent = 0;
  for (auto _ : state) {
    // The batch is written before any echo is read, so it must fit in the FIFO buffers or both
    // sides block.
    for (int i = 0; i < inFlight; ++i) writeAll(w, packet.data(), packet.size());
    for (int i = 0; i < inFlight; ++i) readAll(r, &echo[0], echo.size());
    sent += inFlight;
  }
  state.SetItemsProcessed(sent);
  // Gives the child end of file, which ends its echo loop and lets waitpid return.
  close(w);
  close(r);
  int status = 0;
  waitpid(child, &status, 0);
}

void BM_GatewayRoundTrip(benchmark::State& state) { runGateway(state, 1); }
void BM_RawFifoRoundTrip(benchmark::State& state) { runRawFifo(state, 1); }
void BM_GatewayThroughput(benchmark::State& state) { runGateway(state, 64); }
void BM_RawFifoThroughput(benchmark::State& state) { runRawFifo(state, 64); }

}  // namespace

// Wall-clock time, because much of each round trip is spent waiting on another process, which this
// thread's CPU time would leave out.
BENCHMARK(BM_GatewayRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFifoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewayThroughput)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFifoThroughput)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
