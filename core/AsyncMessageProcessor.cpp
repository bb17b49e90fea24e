/*
 * Runs messages off the caller's thread through a bounded queue, and hands those marked for the
 * main thread to its run loop. An accepted message is counted, pushed to the gateway's shared
 * queue and paired with one pool task, which pops a message, has the gateway handle it and sends
 * the reply. Main-thread jobs add to the same pending count, guarded by one mutex. Ending the
 * queue refuses new work, then waits for that count to reach zero.
 */
#include "core/AsyncMessageProcessor.h"

#include <chrono>
#include <future>

#include "analytics/tenra/Executors.h"
#include "core/CoreLog.h"
#include "core/GatewaySink.h"
#include "platform/runloop/RunLoop.h"

namespace {
constexpr const char* kComponent = "AsyncMessageProcessor";

// Adds up text lengths only, so the byte limit bounds payload rather than the memory really used.
size_t messageBytes(const MessageObject& m) {
  return m.xmlData.size() + m.message.size() + m.requestID.size() + m.targetType.size() +
         m.targetID.size() + m.sourceID.size();
}
}

AsyncMessageProcessorMac::AsyncMessageProcessorMac(size_t maxThreads, size_t maxQueued,
                                                   size_t maxQueuedBytes)
    : maxThreads_(maxThreads), maxQueued_(maxQueued), maxQueuedBytes_(maxQueuedBytes) {
  core::log(core::kInfo, kComponent, "AsyncMessageProcessorMac initialized...");
  core::log(core::kInfo, kComponent, "AsyncMessageProcessorMac Message Queue initialized...");
}

AsyncMessageProcessorMac::~AsyncMessageProcessorMac() {
  core::log(core::kInfo, kComponent, "Terminating AsyncMessageProcessorMac Message Queue");
  waitForOperations(true);
  core::log(core::kInfo, kComponent, "Terminating AsyncMessageProcessorMac");
}

void AsyncMessageProcessorMac::waitForPending() { waitForOperations(false); }

void AsyncMessageProcessorMac::close() { waitForOperations(true); }

// With `close` set, messages already queued are still handled, while main-thread jobs not yet
// started are dropped but still counted down. Without it, work added meanwhile prolongs the wait.
void AsyncMessageProcessorMac::waitForOperations(bool close) {
  lumora::platform::RunLoop& mainLoop = lumora::platform::RunLoop::main();
  std::unique_lock<std::mutex> lock(operations_->mutex);
  if (close) operations_->accepting = false;
  while (operations_->pending > 0) {
    if (mainLoop.isCurrent()) {
      // An operation may wait for the main thread: keep it pumping.
      lock.unlock();
      // Called with the mutex free, since the jobs pumped here lock it themselves. The timeout is
      // short because a pool task that finishes last signals the condition variable, not this
      // loop.
      mainLoop.runOnce(std::chrono::milliseconds(10));
      lock.lock();
    } else {
      operations_->finished.wait(lock);
    }
  }
}

// True means the message was queued, not that its handler succeeded.
bool AsyncMessageProcessorMac::addMessage(const MessageObject& message) {
  core::log(core::kDebug, kComponent, "AsyncMessageProcessor: Adding Message in thread: %u",
            core::currentThreadNumber());
  const size_t bytes = messageBytes(message);
  {
    // Senders faster than the handlers must not grow the queue without end.
    std::lock_guard<std::mutex> lock(operations_->mutex);
    if (!operations_->accepting) {
      core::log(core::kWarn, kComponent, "AsyncMessageProcessor: ended, dropping message %s for %s %s",
                message.message.c_str(), message.targetType.c_str(), message.targetID.c_str());
      return false;
    }
    // The size test comes first so that the subtraction can't wrap. With a limit of 100 and 70
    // queued, 30 more bytes fit (70 > 70 is false), while 40 are refused (70 > 60).
    if (operations_->pending >= maxQueued_ || bytes > maxQueuedBytes_ ||
        operations_->queuedBytes > maxQueuedBytes_ - bytes) {
      core::log(core::kError, kComponent,
                "AsyncMessageProcessor: queue full (%zu messages, %zu bytes), dropping message %s "
                "of %zu bytes for %s %s",
                operations_->pending, operations_->queuedBytes, message.message.c_str(), bytes,
                message.targetType.c_str(), message.targetID.c_str());
      return false;
    }
    ++operations_->pending;
    operations_->queuedBytes += bytes;
  }
  // Pushed before the task is submitted, so the task can't look for it too early. A task may pop
  // another sender's message; the byte total still evens out, as each task subtracts what its own
  // call added.
  core::gateway::messageQueue().push(new MessageObject(message));
  // Shared with the task, which must still release the mutex after waking a destructor that waits
  // for it. `this` is used only before the count drops.
  std::shared_ptr<Operations> operations = operations_;
  tenra::detail::submit_growing(
      [this, operations, bytes] {
        messageProcessor();
        std::lock_guard<std::mutex> lock(operations->mutex);
        operations->queuedBytes -= bytes;
        if (--operations->pending == 0) operations->finished.notify_all();
      },
      maxThreads_);
  return true;
}

void AsyncMessageProcessorMac::performOnMainThread(std::function<void()> job) {
  std::shared_ptr<Operations> operations = operations_;
  {
    // Counted from now: the job's code is the module's, so the end of the
    // queue waits until the main thread has run or dropped it.
    std::lock_guard<std::mutex> lock(operations->mutex);
    // The job is then destroyed unrun, which also releases a synchronous sender waiting on it.
    if (!operations->accepting) return;
    ++operations->pending;
  }
  lumora::platform::RunLoop::main().post([operations, job = std::move(job)]() mutable {
    bool run;
    {
      // Checked again when the job's turn comes, as the queue may have ended since the post. The
      // lock is released before the job runs, so the job may itself add work.
      std::lock_guard<std::mutex> lock(operations->mutex);
      run = operations->accepting;
    }
    if (run) {
      try {
        job();
      } catch (...) {
      }
    }
    // Destroys the job's captures while it is still counted, so a waiting close can't return
    // before they are gone.
    job = nullptr;
    std::lock_guard<std::mutex> lock(operations->mutex);
    if (--operations->pending == 0) operations->finished.notify_all();
  });
}

void AsyncMessageProcessorMac::messageProcessor() {
  core::log(core::kDebug, kComponent, "AsyncMessageProcessor: Executing Message in thread - %u",
            core::currentThreadNumber());
  const core::gateway::InsideModule inside;
  MessageObject* message = nullptr;
  if (!core::gateway::messageQueue().pop(message)) return;
  std::unique_ptr<MessageObject> owned(message);
  // An exception leaving here would skip the countdown in the calling task, and waiters would
  // never wake. A handler that throws sends no reply.
  try {
    if (message->enableLog && core::gateway::isVerbose())
      core::log(core::kDebug, kComponent, "AsyncMessageProcessor: Executing Message - %s",
                message->ConvertToXMLString(false).c_str());
    const std::string reply = core::gateway::handleMessage(*message);
    core::gateway::sendSyncResponseForRequest(*message, reply);
  } catch (...) {
    // A handler's failure must not end the queue's thread.
  }
}

// Exceptions pass through to the posted job's catch; the box then gets no return string.
void AsyncMessageProcessorMac::executeMessage(MessageObjectMac* box) {
  core::log(core::kDebug, kComponent, "AsyncMessageProcessor: Executing Message in main thread - %u",
            core::currentThreadNumber());
  if (!box || !box->getMessage()) {
    core::log(core::kError, kComponent, "AsyncMessageProcessor: Invalid message object to process.");
    return;
  }
  const core::gateway::InsideModule inside;
  const MessageObject& message = *box->getMessage();
  if (message.enableLog && core::gateway::isVerbose())
    core::log(core::kDebug, kComponent,
              "AsyncMessageProcessor: Executing Message in main thread - %s with data - %s",
              message.ConvertToXMLString(false).c_str(), message.xmlData.c_str());
  box->setReturnString(core::gateway::handleMessage(message));
}

AsyncMessageProcessor::AsyncMessageProcessor(size_t maxThreads, size_t maxQueued, size_t maxQueuedBytes)
    : processor_(std::make_unique<AsyncMessageProcessorMac>(maxThreads, maxQueued, maxQueuedBytes)) {}

AsyncMessageProcessor::~AsyncMessageProcessor() { shutdown(); }

void AsyncMessageProcessor::drain() {
  if (!processor_) return;
  core::log(core::kInfo, kComponent, "Waiting for the queued operations");
  processor_->waitForPending();
}

void AsyncMessageProcessor::close() {
  if (!processor_) return;
  core::log(core::kInfo, kComponent, "Ending the operation queue");
  processor_->close();
}

// Destroying the processor waits for its pending work. Repeated calls do nothing, and later
// messages are refused.
void AsyncMessageProcessor::shutdown() { processor_.reset(); }

bool AsyncMessageProcessor::addMessage(const MessageObject& message) {
  return processor_ && processor_->addMessage(message);
}

bool AsyncMessageProcessor::sendViaMainThread(const MessageObject& message, std::string& reply) {
  lumora::platform::RunLoop& mainLoop = lumora::platform::RunLoop::main();
  // False means nothing was posted. On the main thread a synchronous wait would block the very
  // loop that has to run the job.
  if (!message.mainThread || mainLoop.isCurrent() || !processor_) return false;
  auto box = std::make_shared<MessageObjectMac>();
  box->setMessage(message);
  // The raw pointer stays valid inside a job, because the processor's destructor waits until
  // counted jobs are finished.
  AsyncMessageProcessorMac* processor = processor_.get();
  if (message.isAsync) {
    // The pending call keeps its own reference to the box.
    processor->performOnMainThread([processor, box] { processor->executeMessage(box.get()); });
    reply.clear();
    return true;
  }
  // The caller waits until the job ran, or was dropped because the queue
  // ended: the guard's destruction with the job signals either way.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // The deleter fulfils the promise when the last reference goes, so it also fires if the job
  // throws before its own reset.
  std::shared_ptr<int> signal(new int(0), [done](int* p) {
    delete p;
    done->set_value();
  });
  processor->performOnMainThread([processor, box, signal]() mutable {
    processor->executeMessage(box.get());
    signal.reset();
  });
  // Drops the caller's own reference; while it is held, the wait below could never end.
  signal.reset();
  finished.wait();
  reply = box->getReturnString();
  return true;
}
