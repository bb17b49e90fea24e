#include "webinstaller/core/WorkflowManager.h"

#include "webinstaller/core/ApplicationContext.h"

namespace webinstaller {

WorkflowManager::WorkflowManager() {
  initStateNames();
  initScreenNames();
}

WorkflowManager::~WorkflowManager() = default;

bool WorkflowManager::StartWorkflow() { return false; }

int32_t WorkflowManager::waitForWorkflowThread() { return 0; }

void WorkflowManager::initializeApplicationXML(const std::string& path) { applicationXmlPath = path; }

bool WorkflowManager::isSilentOrStubMode() {
  ApplicationContext* context = ApplicationContext::getInstance();
  return context->silentMode || context->stubMode;
}

void WorkflowManager::initStateNames() {
#define WXM_STATE(name) stateNames_[name] = #name
  WXM_STATE(STATE_NONE);
  WXM_STATE(ACQUIRE_LOCKS);
  WXM_STATE(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  WXM_STATE(CHECK_FOR_PROXY);
  WXM_STATE(CHECK_FOR_NETWORK);
  WXM_STATE(CHECK_FOR_PLATFORM_COMPATIBILITY);
  WXM_STATE(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  WXM_STATE(SHOW_WELCOME_SCREEN);
  WXM_STATE(SHOWING_WELCOME_SCREEN);
  WXM_STATE(START_SIGNIN_WORKFLOW);
  WXM_STATE(SHOWING_SIGNIN_SCREEN);
  WXM_STATE(SHOWING_TYPE3_SIGNIN_SCREEN);
  WXM_STATE(SIGNIN_COMPLETE);
  WXM_STATE(CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH);
  WXM_STATE(CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH);
  WXM_STATE(SHOW_GDPR_SCREEN);
  WXM_STATE(SHOWING_GDPR_SCREEN);
  WXM_STATE(GDPR_SCREEN_SHOWN);
  WXM_STATE(SHOW_MAIN_SCREEN);
  WXM_STATE(DOWNLOAD_ZQZ_APPLICATION_XML);
  WXM_STATE(DOWNLOAD_AND_LOAD_PKR);
  WXM_STATE(DOWNLOADING_PKR);
  WXM_STATE(INSTALL_ZQZ);
  WXM_STATE(INSTALLING_ZQZ);
  WXM_STATE(POST_ZQZ_INSTALL_ADMIN);
  WXM_STATE(POST_ZQZ_INSTALL_PARENT);
  WXM_STATE(LAUNCH_ZDS);
  WXM_STATE(INSTALL_ASYNC_PRODUCT);
  WXM_STATE(INSTALLING_ASYNC_PRODUCT);
  WXM_STATE(INSTALL_PRODUCT);
  WXM_STATE(INSTALLING_PRODUCT);
  WXM_STATE(POST_PRODUCT_INSTALL);
  WXM_STATE(WAITING_TO_LAUNCH_QZD);
  WXM_STATE(LAUNCH_QZD);
  WXM_STATE(PRODUCT_INSTALL_ERROR);
  WXM_STATE(LAUNCH_ALREADY_INSTALLED_PRODUCT);
  WXM_STATE(FATAL_ERROR_STATE);
  WXM_STATE(TERMINATE_QBT);
#undef WXM_STATE
}

void WorkflowManager::initScreenNames() {
#define WXM_SCREEN(name) screenNames_[name] = #name
  WXM_SCREEN(NO_SCREEN);
  WXM_SCREEN(SPINNER_BEFORE_WELCOME_SCREEN);
  WXM_SCREEN(WELCOME_SCREEN);
  WXM_SCREEN(SPINNER_BETWEEN_WELCOME_PAVO);
  WXM_SCREEN(PAVO_SCREEN);
  WXM_SCREEN(SPINNER_BEFORE_PAVO_TYPE3);
  WXM_SCREEN(SPINNER_AFTER_PAVO_TYPE3);
  WXM_SCREEN(SPINNER_AFTER_PAVO_SCREEN);
  WXM_SCREEN(SPINNER_BEFORE_WEBSSO_POLLING_SCREEN);
  WXM_SCREEN(SPINNER_AFTER_WEBSSO_POLLING_SCREEN);
  WXM_SCREEN(GDPR_SCREEN);
  WXM_SCREEN(MAIN_SCREEN);
  WXM_SCREEN(LAUNCH_SCREEN);
#undef WXM_SCREEN
}

std::string WorkflowManager::getStateName(int32_t state) const {
  auto it = stateNames_.find(state);
  return it == stateNames_.end() ? std::string() : it->second;
}

std::string WorkflowManager::getScreenName(int32_t screen) const {
  auto it = screenNames_.find(screen);
  return it == screenNames_.end() ? std::string() : it->second;
}

WorkflowManager::WorkflowData WorkflowManager::copyWorkflowData() const {
  std::lock_guard<std::recursive_mutex> lock(recordLock);
  return workflowData;
}

WorkflowManager::ProgressData WorkflowManager::copyProgressData() const {
  std::lock_guard<std::recursive_mutex> lock(recordLock);
  return progressData;
}

}  // namespace webinstaller
