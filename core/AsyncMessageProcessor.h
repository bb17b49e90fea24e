#pragma once
// Asynchronous and main-thread delivery: queued messages are drained by an
// operation queue (one operation per message, started in queue order, any
// number at once), and messages flagged mainThread hop to the main run loop.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "moduleinterface/MessageObject.h"

// The box a message travels in to the main thread, with its reply.
class MessageObjectMac {
 public:
  void setMessage(const MessageObject& message) { messageObject = std::make_unique<MessageObject>(message); }
  MessageObject* getMessage() { return messageObject.get(); }
  void setReturnString(const std::string& reply) { returnString = reply; }
  const std::string& getReturnString() const { return returnString; }

 private:
  std::unique_ptr<MessageObject> messageObject;
  std::string returnString;
};

// The operation queue, on the growing pool shared with the analytics
// executors; its destruction waits until every operation has finished.
class AsyncMessageProcessorMac {
 public:
  // At most `maxQueued` operations and `maxQueuedBytes` of their messages
  // are held at once.
  AsyncMessageProcessorMac(size_t maxThreads, size_t maxQueued, size_t maxQueuedBytes);
  ~AsyncMessageProcessorMac();
  AsyncMessageProcessorMac(const AsyncMessageProcessorMac&) = delete;
  AsyncMessageProcessorMac& operator=(const AsyncMessageProcessorMac&) = delete;

  // False, with the message dropped, when the queue is full or ending.
  bool addMessage(const MessageObject& message);
  void messageProcessor();
  void executeMessage(MessageObjectMac* box);
  // Runs `job` on the main thread unless the queue is ending; the job counts
  // as an operation while it runs.
  void performOnMainThread(std::function<void()> job);
  // Waits until no operation is queued or running; the queue stays open.
  void waitForPending();
  // Refuses later operations, then waits for those queued or running.
  void close();

  // Operations queued or running; shared with the jobs, which may outlive us.
  struct Operations {
    std::mutex mutex;
    std::condition_variable finished;
    size_t pending = 0;
    size_t queuedBytes = 0;  // of the queued messages' texts
    bool accepting = true;
  };

 private:
  // Waits for the operations; with `close`, later ones are refused first.
  void waitForOperations(bool close);

  size_t maxThreads_;
  size_t maxQueued_;
  size_t maxQueuedBytes_;
  std::shared_ptr<Operations> operations_ = std::make_shared<Operations>();
};

class AsyncMessageProcessor {
 public:
  explicit AsyncMessageProcessor(size_t maxThreads, size_t maxQueued = SIZE_MAX,
                                 size_t maxQueuedBytes = SIZE_MAX);
  ~AsyncMessageProcessor();

  // False when the message was dropped: the queue is full or ended.
  bool addMessage(const MessageObject& message);
  // False when the message is not for the main thread or the caller runs on
  // it already; else true with the reply (empty for an asynchronous message).
  bool sendViaMainThread(const MessageObject& message, std::string& reply);
  // Waits until the queued and running operations have finished.
  void drain();
  // Refuses later messages, then waits as drain does: no operation starts
  // a thread or a main-thread job after it.
  void close();
  // Waits for the queued operations and ends the operation queue.
  void shutdown();

 private:
  std::unique_ptr<AsyncMessageProcessorMac> processor_;
};
