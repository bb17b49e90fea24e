/*
 * Runs a workflow either on the caller's thread or on one worker thread, and passes its messages
 * to the gateway. A non-zero thread handle is the shared sign that a worker was started:
 * startWorkflow refuses a second one on it, and joinWorkflow waits only if it is set.
 */
#include "installengine/core/WorkFlowBase.h"

#include <exception>

#include "installengine/log/EngineLog.h"
#include "utility/LogLevel.h"
#include "utility/NativeThread.h"

WorkFlowBase::WorkFlowBase(MessageGateway* gateway)
    : messageGateway(gateway), workerThread(new KIVAUtils::NativeThread(false)) {}

// The worker holds a plain pointer to this object, so it has to finish before the object goes
// away.
WorkFlowBase::~WorkFlowBase() { joinWorkflow(); }

void WorkFlowBase::joinWorkflow() {
  if (workerThread->getHandle() != 0) workerThread->waitForFinish(nullptr, false);
}

void WorkFlowBase::startWorkflow(bool onWorkerThread) {
  if (!onWorkerThread) {
    // Runs to completion before startWorkflow returns, with no thread or handle involved.
    runWorkFlowThread();
    return;
  }
  if (workerThread->getHandle() != 0) {
    installengine::engineLog(kiva::WARN, "WorkflowBase", "",
                             "StartWorkflow: thread (%lu) is already running",
                             static_cast<unsigned long>(workerThread->getHandle()));
    throw std::exception();
  }
  if (!workerThread->createNativeThread(&WorkFlowBase::WorkFlowThreadProc, this) ||
      workerThread->getHandle() == 0) {
    installengine::engineLog(kiva::WARN, "WorkflowBase", "", "failed to create a new worker thread.");
    throw std::exception();
  }
}

void WorkFlowBase::WorkFlowThreadProc(void* workflow) {
  if (workflow) static_cast<WorkFlowBase*>(workflow)->runWorkFlowThread();
}

void WorkFlowBase::sendMessage(MessageTarget target, const std::string& name,
                               const std::string& data) {
  messageGateway->sendMessage(target, name, data);
}
