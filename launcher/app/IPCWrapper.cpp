/*
 * Connects the update pipe to the launcher's run. What the pipe receives is written into the
 * session record behind WorkflowManager::currSessProxy, while a download retry goes to the
 * manager. The setters dereference that pointer unchecked, so hasSession has to be asked first.
 */
#include "launcher/app/IPCWrapper.h"

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/evq/EVQWrapper.h"

using launcher::WorkflowManager;

namespace {

class SessionTarget : public IPCSessionTarget {
 public:
  explicit SessionTarget(WorkflowManager* manager) : manager_(manager) {}
  bool hasSession() override { return WorkflowManager::currSessProxy != nullptr; }
  void setSubState(int32_t s) override { WorkflowManager::currSessProxy->subState = s; }
  void setApplicationXmlPath(const std::string& path) override {
    WorkflowManager::currSessProxy->applicationXmlPath = path;
  }
  void setProxyCredentials(const std::string& user, const std::string& password) override {
    WorkflowManager::currSessProxy->proxyUserName = user;
    WorkflowManager::currSessProxy->proxyPassword = password;
  }
  int32_t sendDownloadRetryEvent() override { return manager_->sendDownloadRetryEvent(); }

 private:
  WorkflowManager* manager_;
};

}  // namespace

IPCSessionTarget* pipeSessionTarget(WorkflowManager* manager) {
  // Built on the first call, so later calls return the same object with the first manager,
  // whatever they pass.
  static SessionTarget target(manager);
  return &target;
}
