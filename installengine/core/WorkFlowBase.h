#pragma once
// The base of the process's workflow object (the parent's workflow manager,
// the child's worker): it holds the message gateway and one worker thread,
// and runs the workflow body either on that thread or on the caller's.

#include <memory>
#include <string>

#include "installengine/core/MessageGateway.h"

namespace KIVAUtils {
class NativeThread;
}

class WorkFlowBase {
 public:
  // The gateway is not owned.
  explicit WorkFlowBase(MessageGateway* gateway);
  // Joins a started worker thread. A derived class whose body uses its own
  // members calls joinWorkflow() in its destructor: by the time this one
  // runs, the derived part is gone and a body not yet entered would run the
  // base's empty one.
  virtual ~WorkFlowBase();
  WorkFlowBase(const WorkFlowBase&) = delete;
  WorkFlowBase& operator=(const WorkFlowBase&) = delete;

  // The workflow body; the base does nothing.
  virtual void runWorkFlowThread() {}
  // A message addressed to the workflow; the base ignores it.
  virtual void handleMessage(const std::string& name, const std::string& data) {
    (void)name;
    (void)data;
  }

  // true: starts the body on the worker thread and returns at once (throws
  // std::exception when the thread already runs or cannot start); false: runs
  // the body on the calling thread.
  void startWorkflow(bool onWorkerThread);
  static void WorkFlowThreadProc(void* workflow);
  void sendMessage(MessageTarget target, const std::string& name, const std::string& data);

 protected:
  // Waits for a started body to return; does nothing otherwise.
  void joinWorkflow();

  MessageGateway* messageGateway;

 private:
  std::unique_ptr<KIVAUtils::NativeThread> workerThread;
};
