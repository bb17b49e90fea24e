/*
 * Declares the object through which the core reaches the interface without naming its concrete
 * classes at the call site. The core holds a base pointer set by installInterfaceLayer, and a
 * virtual call lands in an override here, which passes it to the object concerned. The create
 * methods come first in the sequence, because the forwarding calls find their targets in the
 * application context and have little or no effect until it is filled. The class has no fields, so
 * state shared between calls lives in those targets.
 */
#pragma once
// The interface's side of the core's InterfaceLayer: makes and destroys the
// interface objects the application context owns, and carries the
// workflow's calls to the view mediator, analytics, the user profile, the
// product data and the compatibility check. Call installInterfaceLayer
// before the first ApplicationContext::getInstance.

#include "webinstaller/core/InterfaceLayer.h"

namespace webinstaller {

// Every method is marked override, so a signature that drifts from InterfaceLayer fails to
// compile. To add a call, declare it in the base class first and then here.
class InterfaceParts : public InterfaceLayer {
 public:
  // The create methods return a new object on each call and keep no reference to it; the returned
  // Owned is its sole owner.
  Owned<UserProfile> createUserProfile() override;
  Owned<SurveyManager> createSurveyManager() override;
  Owned<CompatibilityCheck> createCompatibilityCheck() override;
  Owned<ProductsData> createProductsData() override;
  Owned<FeaturesData> createFeaturesData() override;
  Owned<MessagingClientConfig> createMessagingClientConfig() override;
  Owned<OnboardingCarouselManager> createOnboardingCarouselManager() override;
  Owned<LwtWorkflowHandler> createLwtWorkflowHandler() override;
  // The locale is passed on to the localization loading and may be changed by it, so read it again
  // after the call.
  Owned<ViewMediatorBase> createViewMediatorUI(int argc, char** argv, std::string& locale) override;
  Owned<ViewMediatorBase> createViewMediatorSilent() override;
  void setUserEnvironment(UserProfile& profile, const std::string& environment) override;
  bool checkIfUserLoggedIn(UserProfile& profile) override;
  // Overwrites all three strings; the button label comes back empty in every case.
  void getNoticeRecordValues(std::string& email, std::string& userId,
                             std::string& consentButtonLabel) override;
  void setInstallType(const std::string& type) override;
  void setUpdateRun(bool update) override;
  // Sets the version on both analytics clients, unlike the two setters above, which each reach
  // one.
  void setInstalledVersion(const std::string& version) override;
  bool initIngest(bool isESD) override;
  void closeAnalytics() override;

  // The page calls down to getLocalizedString need a mediator in the context. Without one, the
  // void calls do nothing, showProxyAlert returns false and getLocalizedString returns an empty
  // string.
  void showStatusScreen(int32_t status) override;
  // Check the argument order against the neighbouring dialogs, since code, parameter and title are
  // all strings and change places from one method to the next.
  void showErrorAlert(const std::string& errorType, int32_t buttons, const std::string& errorCode,
                      const std::string& errorParam, const std::string& errorTitle,
                      const std::string& moreInfoLink, bool appendParamsAtEnd,
                      const std::vector<std::string>& errorFixes,
                      const std::string& additionalErrorDescription) override;
  void showIncompatibilityAlert(const std::string& errorType, const std::string& errorTitle,
                                const std::string& errorCode, int32_t buttons,
                                const std::vector<std::string>& errorFixes) override;
  void showConfirmationDialog(const std::string& errorType, const std::string& errorTitle,
                              const std::string& errorParam, int32_t buttons) override;
  void showInformationDialog(const std::string& errorType, const std::string& errorTitle,
                             int32_t buttons) override;
  bool showProxyAlert() override;
  void showQuitConfirmation() override;
  void showLWTQuitConfirm() override;
  void updateZQZProgress(int32_t percent) override;
  void updateProductProgress(int32_t percent) override;
  void updateProductExtractProgress() override;
  // Reaches the view mediator alone; the analytics clients get their credentials from
  // setAnalyticsProxy.
  void setMediatorProxyCredentials(const std::string& user, const std::string& password) override;
  void loadSignInPage() override;
  std::string getLocalizedString(const std::string& key) override;

  void setAnalyticsProxy(const std::string& user, const std::string& password) override;
  // The map may be changed by the call, as it is handed on by non-const reference.
  void sendServiceEvent(const std::string& eventType, EventParams& params) override;
  void sendIngestEvent(const std::string& contextGuid, const std::string& subcategory,
                       const std::string& type, const std::string& subtype,
                       const std::string& value, const EventParams& extra) override;
  void sendIngestErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                            const std::string& subtype, int32_t errorCode,
                            const std::string& errorType, const std::string& errorDescription,
                            int32_t subErrorCode, const EventParams& extra) override;
  void sendQuitEvents() override;
  void sendDownloadRetryEvent(const std::string& statusName) override;
  std::string getPkrStatusName(int32_t code) override;
  std::string getInstallTypeName() override;
  void sendDownloadStartEvent() override;
  void sendDownloadEndEvent() override;
  void sendDownloadErrorEvent(const std::string& code, const std::string& subCode,
                              bool cancelled) override;
  void sendInstallStartEvent() override;
  void sendInstallEndEvent() override;
  void sendInstallErrorEvent(const std::string& code) override;
  bool isIngestDownloadStarted() override;
  void setIngestDownloadStarted() override;
  bool isIngestInstallStarted() override;
  void setIngestInstallStarted() override;
  void setLastStatusXml(const std::string& xml) override;
  void addPKRStatusData(const std::string& xml, EventParams& params, std::string& text) override;

  // Answers "online" while the context has no user profile, so that result alone does not prove a
  // connection was tested.
  int32_t getNetworkState(bool probeDownloadServer) override;
  bool isTranslationModeEnabled() override;
  // Returns a copy made under the context's valuesLock. Do not call it while holding that lock: it
  // is taken through a std::lock_guard over a std::mutex, which the same thread cannot lock twice.
  std::vector<std::string> getRefProductList() override;
  void updateAsyncProgress(int32_t percent) override;
  std::string getWindowDimensionsArgument() override;
  bool isProductDataFetchedSignedIn() override;
  bool hasProductVersions() override;
  // On false, do not rely on bundleId: with no product data it still holds the caller's earlier
  // text.
  bool getBundleIdOfLatestVersion(std::string& bundleId) override;
  // Set severity before the call, since it is an input as well as an output. failingMessages is
  // replaced, not appended to, once a check object exists.
  int32_t getLatestApplicableVersion(int32_t& severity, std::vector<std::string>& failingMessages,
                                     std::string& minimumOSVersion, EventParams& evqParams,
                                     EventParams& ingestParams) override;

  // The checks, sign-in and main-screen steps (InterfacePartsChecks.cpp).
  void showWelcomeScreen(bool showElevationInfo, bool showSSOInfo,
                         bool showLoginItemInfo) override;
  void showGDPRScreen(bool showPIINotice) override;
  void showMainScreen() override;
  void showProgressScreen() override;
  void updatePageUserProfile() override;
  void initPageMessagingClient() override;
  bool isSSOInfoShown() override;
  bool isSocialSignInStarted() override;
  bool initializeSignInClient() override;
  bool loadStoredProxyCredentials() override;
  void applyProxyCredentialsToProfile() override;
  int32_t storeDeviceTokenAndGetUserProfile(std::string& error) override;
  bool isType1Account() override;
  std::string getSignedInUserGuid() override;
  bool fetchProductsData(const std::string& productCode, bool asynchronous) override;
  bool fetchFeaturesData() override;
  void sendCarouselLoadEvent(bool start) override;
  void sendPIIConsentEvent(EventParams& params, bool alreadyAccepted) override;
  void startSurveyWorkflow() override;
  void startOnboardingWorkflow() override;

  void handlePageEvent(const std::string& message, const std::string& data) override;
  void sendMessageToView(const std::string& message, const std::string& data) override;
  void bringApplicationToFront() override;
  // May be called from a thread other than the main one; the change is then posted to the main run
  // loop and the call returns without waiting.
  void updateWindowCloseButton(bool enabled) override;
  // Fills the struct from the user profile, while applyInitUserValues sends it to analytics, so
  // the pair is a transfer and not a save and restore.
  void getInitUserValues(InitUserValues& values) override;
  void applyInitUserValues(const InitUserValues& values) override;
  // Reads from the features object, and applyInitFeatureValues writes to that same kind of object,
  // so this pair can carry the values from one context to another.
  void getInitFeatureValues(InitFeatureValues& values) override;
  void applyInitFeatureValues(const InitFeatureValues& values) override;
  void startLwtWorkflow(const std::string& data) override;

  void updateZQZInstallWeightage(int32_t percent) override;
  void updateZDSInitProgress() override;
  void showInstallCompleteWidget(const std::string& json) override;
  void showLaunchingScreen() override;
  void hideMainWindow() override;
  void quitApplication() override;
  bool isSurveyNotPending() override;
  void sendSurveyData() override;
  void refreshUserProfile() override;
  void applyLwtManifestUrl(const std::string& url) override;
};

// Registers a single shared InterfaceParts that the core uses but does not own; repeated calls do
// no harm.
void installInterfaceLayer();

}  // namespace webinstaller
