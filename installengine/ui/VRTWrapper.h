#pragma once
// The process-wide owner of the identity service client: it turns the
// client's callbacks into waits on one auto-reset event and keeps the
// documents they deliver (key 0: the sign-in page workflow, key 2: the
// access-token document).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "sdk/identity/IdentityServiceClient.h"
#include "utility/EventUtils.h"
#include "utility/NativeCriticalSection.h"

class VRTWrapper {
 public:
  // Made on first use (first from the workflow thread); freeInstance destroys it.
  static VRTWrapper* getInstance();
  static void freeInstance();

  // Makes the client and waits, bounded by the setting
  // kSignInInitializationWaitMs, until it reports ready.
  bool initializeVRTWrapper(IdentityClientEnvironment environment, const std::string& appId,
                            const std::string& appVersion, const std::string& clientId,
                            const std::string& clientGuid, const std::string& scopes);
  // Null (with a WARN line) before initialisation.
  IdentityServiceClient* getVRTController();

  std::string getWorkflowresultFromMap(int key);
  bool addWorkflowresultToMap(int key, const std::string& text);
  bool removeWorkflowresultFromMap(int key);

  static void _ProfileReadyCallback(uint64_t handle);
  static void _WorkflowReadyCallback(uint64_t handle);
  static void _AccessTokenReadyCallback(uint64_t handle);

  KIVA_Event_t event = nullptr;
  // Which request the waiting thread has outstanding: 1 sign-in page, 2
  // access token and profile, 3 continuation, 4 initialisation. Written by
  // the waiting thread, read by the client's threads.
  std::atomic<int> activeResponse{0};
  // Workflow-ready callbacks received, so that a waiter can tell the
  // arrival of a workflow document from another wake.
  std::atomic<uint64_t> workflowsReceived{0};

 private:
  VRTWrapper();
  ~VRTWrapper();
  VRTWrapper(const VRTWrapper&) = delete;
  VRTWrapper& operator=(const VRTWrapper&) = delete;

  bool _initVrtAppLibConfig(IdentityClientEnvironment environment, const std::string& appId,
                            const std::string& appVersion, const std::string& clientId,
                            const std::string& clientGuid, const std::string& scopes);

  std::map<int, std::string> workflowResults;
  IdentityClientConfig* config = nullptr;
  std::atomic<IdentityServiceClient*> controller{nullptr};
  KIVAUtils::NativeCriticalSection lock{"VRT_WRAPPER"};
};
