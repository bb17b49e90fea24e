#pragma once
// The analytics calls the workflow and its progress make. The interface
// folder's AnalyticsManager implements them; the application context hands
// it to the workflow at start-up.

#include <cstdint>
#include <string>

#include "installengine/core/BootstrapperState.h"

enum class EventCode : int32_t {
  WorkflowStart = 0,
  SignInStart = 1,
  SignInFailedContinue = 2,
  SignInComplete = 3,
  ZqzInstallStart = 4,
  ZqzInstallError = 5,
  ZqzInstallEnd = 6,
  ProductDownloadStart = 7,
  ProductDownloadEnd = 8,
  ProductInstallStart = 9,
  ProductInstallEnd = 10,
  WorkflowEnd = 11,
  WorkflowError = 12,
  CancelClicked = 13,
  CheckForUpdateStart = 14,
  UpdateAvailable = 15,
  NoUpdateAvailable = 16,
  OptionsContinueClicked = 17,
  ConsentAccepted = 18,
  ConsentAlreadyAccepted = 19,
  None = 20,
};

namespace installengine {

class SignInProfile;

class WorkflowAnalytics {
 public:
  virtual ~WorkflowAnalytics() = default;

  // The profile whose access token later events carry; borrowed, and set
  // once the profile is initialised.
  virtual void setUserProfile(SignInProfile* profile) = 0;
  virtual void setProxy(const std::string& user, const std::string& password) = 0;
  virtual void setAnalyticsStatus(bool enabled) = 0;
  virtual void addStateToEventCodeMapping(int32_t state, BootstrapperStatePos position,
                                          EventCode code) = 0;
  // False when the pair has no code.
  virtual bool trackBootstrapperState(int32_t state, BootstrapperStatePos position) = 0;

  // False when nothing was sent.
  virtual bool createAndSendEvent(EventCode code) = 0;
  virtual bool createAndSendInstallOptionsContinueEvent(EventCode code) = 0;
  virtual bool createAndSendSuiteInstallCompleteEvent(EventCode code) = 0;
  virtual bool createAndSendPIIEvent(EventCode code, const std::string& consentButtonLabel) = 0;
  // Added to every later event.
  virtual void addEventParamAnalytics(const std::string& evqKey, const std::string& ingestKey,
                                      const std::string& value) = 0;
};

}  // namespace installengine
