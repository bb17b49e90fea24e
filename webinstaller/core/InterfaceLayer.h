#pragma once
// What the core needs of the web installer's interface (webinstaller/ui):
// the interface's objects that the application context owns, made and
// destroyed by the interface, and the few operations of theirs the core
// calls. ui/ implements it (installInterfaceLayer in ui/InterfaceParts.h);
// without it the context holds none of the interface's objects.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace webinstaller {

class CompatibilityCheck;
class FeaturesData;
class LwtWorkflowHandler;
class MessagingClientConfig;
class OnboardingCarouselManager;
class ProductsData;
class SurveyManager;
class UserProfile;
class ViewMediatorBase;

// An owned pointer to an object whose type the owner need not know: the
// maker hands over the function that destroys it.
template <typename T>
class Owned {
 public:
  using Deleter = void (*)(T*);
  Owned() = default;
  Owned(T* object, Deleter deleter) : object_(object), deleter_(deleter) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), deleter_(other.deleter_) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
      deleter_ = other.deleter_;
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    T* object = std::exchange(object_, nullptr);
    if (object && deleter_) deleter_(object);
  }

 private:
  T* object_ = nullptr;
  Deleter deleter_ = nullptr;
};

template <typename T>
Owned<T> makeOwned(T* object) {
  return Owned<T>(object, [](T* p) { delete p; });
}

// The buttons of an alert.
enum ButtonSet : int32_t {
  BUTTONS_QUIT_ONLY = 0,  // also every value without a set of its own
  BUTTONS_RETRY = 1,
  BUTTONS_CONTINUE = 2,
  BUTTONS_SYSTEM_REQUIREMENTS = 3,
  BUTTONS_INSTALL_DESKTOP_APP = 4,
  BUTTONS_DOWNLOAD_INSTALLER = 5,
  BUTTONS_CONTINUE_ONLY = 6,
  BUTTONS_CONTINUE_INSTALL = 7,
};

// The status screens of the page; any other value is the spinner.
enum StatusScreen : int32_t {
  STATUS_SPINNER = 0,
  STATUS_RECONNECT = 1,
  STATUS_RESUME = 2,
  STATUS_QUITTING = 3,
};

// The init message's values that the interface holds: the signed-in user's
// and the feature data's.
struct InitUserValues {
  std::string userGuid;
  std::string serviceLevel;
  std::string serviceCode;
  std::string countryCode;
};
struct InitFeatureValues {
  bool enableLwt = false;
  bool precheckLwtConsent = false;
  std::string lwtErrorCodeList;
  bool vcRedistHandlingDisable = false;
};

class InterfaceLayer {
 public:
  virtual ~InterfaceLayer() = default;

  virtual Owned<UserProfile> createUserProfile() = 0;
  virtual Owned<SurveyManager> createSurveyManager() = 0;
  virtual Owned<CompatibilityCheck> createCompatibilityCheck() = 0;
  virtual Owned<ProductsData> createProductsData() = 0;
  virtual Owned<FeaturesData> createFeaturesData() = 0;
  virtual Owned<MessagingClientConfig> createMessagingClientConfig() = 0;
  virtual Owned<OnboardingCarouselManager> createOnboardingCarouselManager() = 0;
  virtual Owned<LwtWorkflowHandler> createLwtWorkflowHandler() = 0;
  // The interactive parent's mediator; it loads the page translations of
  // `locale` and may replace it by "en_US".
  virtual Owned<ViewMediatorBase> createViewMediatorUI(int argc, char** argv,
                                                       std::string& locale) = 0;
  virtual Owned<ViewMediatorBase> createViewMediatorSilent() = 0;

  virtual void setUserEnvironment(UserProfile& profile, const std::string& environment) = 0;
  virtual bool checkIfUserLoggedIn(UserProfile& profile) = 0;
  // What the notice record keeps of the run: the signed-in user's e-mail
  // address and user id, and the translated label of the button that
  // accepted the notice; empty where unknown.
  virtual void getNoticeRecordValues(std::string& email, std::string& userId,
                                     std::string& consentButtonLabel) {
    email.clear();
    userId.clear();
    consentButtonLabel.clear();
  }
  // Pre-initialisation's facts for analytics: the event-tracking install
  // type, an update run, the installed desktop app's version; then the
  // start of ingest.
  virtual void setInstallType(const std::string& /*type*/) {}
  virtual void setUpdateRun(bool /*update*/) {}
  virtual void setInstalledVersion(const std::string& /*version*/) {}
  virtual bool initIngest(bool /*isESD*/) { return true; }
  // The end of the run's analytics: event tracking closed, then ingest
  // finalised.
  virtual void closeAnalytics() = 0;

  // What the workflow shows on the page, through the run's view mediator;
  // nothing happens while the context has none. Button sets and status
  // screens are the mediator's numbers.
  virtual void showStatusScreen(int32_t status) = 0;
  virtual void showErrorAlert(const std::string& errorType, int32_t buttons,
                              const std::string& errorCode, const std::string& errorParam,
                              const std::string& errorTitle, const std::string& moreInfoLink,
                              bool appendParamsAtEnd, const std::vector<std::string>& errorFixes,
                              const std::string& additionalErrorDescription) = 0;
  virtual void showIncompatibilityAlert(const std::string& errorType, const std::string& errorTitle,
                                        const std::string& errorCode, int32_t buttons,
                                        const std::vector<std::string>& errorFixes) = 0;
  virtual void showConfirmationDialog(const std::string& errorType, const std::string& errorTitle,
                                      const std::string& errorParam, int32_t buttons) = 0;
  virtual void showInformationDialog(const std::string& errorType, const std::string& errorTitle,
                                     int32_t buttons) = 0;
  // False when no prompt could be shown.
  virtual bool showProxyAlert() = 0;
  virtual void showQuitConfirmation() = 0;
  virtual void showLWTQuitConfirm() = 0;
  virtual void updateZQZProgress(int32_t percent) = 0;
  // The product install over the message bus: its progress and extraction
  // on the page, and the main window's close button.
  virtual void updateProductProgress(int32_t /*percent*/) {}
  virtual void updateProductExtractProgress() {}
  virtual void updateWindowCloseButton(bool /*enabled*/) {}
  virtual void setMediatorProxyCredentials(const std::string& user, const std::string& password) = 0;
  virtual void loadSignInPage() = 0;
  virtual std::string getLocalizedString(const std::string& key) = 0;

  // The workflow's analytics: the event-tracking client and the ingest
  // events.
  using EventParams = std::map<std::string, std::string>;
  virtual void setAnalyticsProxy(const std::string& user, const std::string& password) = 0;
  virtual void sendServiceEvent(const std::string& eventType, EventParams& params) = 0;
  virtual void sendIngestEvent(const std::string& contextGuid, const std::string& subcategory,
                               const std::string& type, const std::string& subtype,
                               const std::string& value, const EventParams& extra) = 0;
  virtual void sendIngestErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                                    const std::string& subtype, int32_t errorCode,
                                    const std::string& errorType,
                                    const std::string& errorDescription, int32_t subErrorCode,
                                    const EventParams& extra) = 0;
  // The event-tracking quit event and the ingest quit click.
  virtual void sendQuitEvents() = 0;
  virtual void sendDownloadRetryEvent(const std::string& statusName) = 0;
  // The package library's status name of a code (its decimal text without one).
  virtual std::string getPkrStatusName(int32_t code) = 0;
  // "QZI Install" or "QZI Update".
  virtual std::string getInstallTypeName() = 0;
  // The desktop app's install through the package library: event
  // tracking's download and install events, the ingest wrapper's started
  // flags, and the library's install-result text (its "qzi." parameters
  // into `params`, their listing into `text`, which it replaces).
  virtual void sendDownloadStartEvent() {}
  virtual void sendDownloadEndEvent() {}
  virtual void sendDownloadErrorEvent(const std::string& /*code*/, const std::string& /*subCode*/,
                                      bool /*cancelled*/) {}
  virtual void sendInstallStartEvent() {}
  virtual void sendInstallEndEvent() {}
  virtual void sendInstallErrorEvent(const std::string& /*code*/) {}
  virtual bool isIngestDownloadStarted() { return false; }
  virtual void setIngestDownloadStarted() {}
  virtual bool isIngestInstallStarted() { return false; }
  virtual void setIngestInstallStarted() {}
  virtual void setLastStatusXml(const std::string& /*xml*/) {}
  virtual void addPKRStatusData(const std::string& /*xml*/, EventParams& /*params*/,
                                std::string& /*text*/) {}

  // What the workflow asks of the user profile, the product data and the
  // compatibility check.
  // 1 online, 2 proxy authentication needed, 3 offline; with the probe the
  // download server is asked.
  virtual int32_t getNetworkState(bool probeDownloadServer) = 0;
  virtual bool isTranslationModeEnabled() = 0;
  // The feature data's reference products, in list order.
  virtual std::vector<std::string> getRefProductList() { return {}; }
  // The async product progress for the page.
  virtual void updateAsyncProgress(int32_t /*percent*/) {}
  // The main window's geometry argument for the desktop app ("--dims=...").
  virtual std::string getWindowDimensionsArgument() { return "--dims=0:0:0:0:0"; }
  // The product data was fetched with the signed-in user's credentials.
  virtual bool isProductDataFetchedSignedIn() = 0;
  virtual bool hasProductVersions() = 0;
  // The bundle identifier of the product's latest version; false when there
  // is none or the product data is not loaded.
  virtual bool getBundleIdOfLatestVersion(std::string& bundleId) = 0;
  // Starts the hardware summary, then walks the product's versions: the
  // verdict (0 latest compatible, 1 none, 2 older, 3 latest permissive,
  // 4 older permissive), with the script's severity (-1 on entry) and
  // failing messages, the minimum OS version and the events' parameters.
  virtual int32_t getLatestApplicableVersion(int32_t& severity,
                                             std::vector<std::string>& failingMessages,
                                             std::string& minimumOSVersion,
                                             EventParams& evqParams,
                                             EventParams& ingestParams) = 0;

  // The checks, sign-in and main-screen steps: the page's screens, the
  // sign-in client and the signed-in user, the services fetched on the way
  // and their analytics. Without an interface nothing happens and every
  // question is answered no.
  virtual void showWelcomeScreen(bool /*showElevationInfo*/, bool /*showSSOInfo*/,
                                 bool /*showLoginItemInfo*/) {}
  virtual void showGDPRScreen(bool /*showPIINotice*/) {}
  virtual void showMainScreen() {}
  virtual void showProgressScreen() {}
  virtual void updatePageUserProfile() {}
  virtual void initPageMessagingClient() {}
  // The welcome screen offered browser sign-in; a social sign-in was started.
  virtual bool isSSOInfoShown() { return false; }
  virtual bool isSocialSignInStarted() { return false; }
  // Starts the profile's sign-in client; true once it is ready.
  virtual bool initializeSignInClient() { return false; }
  // Stored proxy credentials into the application context; false when none.
  virtual bool loadStoredProxyCredentials() { return false; }
  // The context's proxy credentials to the profile's sign-in client.
  virtual void applyProxyCredentialsToProfile() {}
  // Stores the device token and reads the profile: 0, or -1 with the error.
  virtual int32_t storeDeviceTokenAndGetUserProfile(std::string& error) {
    error.clear();
    return -1;
  }
  virtual bool isType1Account() { return false; }
  virtual std::string getSignedInUserGuid() { return std::string(); }
  virtual bool fetchProductsData(const std::string& /*productCode*/, bool /*asynchronous*/) {
    return false;
  }
  virtual bool fetchFeaturesData() { return false; }
  // The carousel-load event goes once per run and kind.
  virtual void sendCarouselLoadEvent(bool /*start*/) {}
  virtual void sendPIIConsentEvent(EventParams& /*params*/, bool /*alreadyAccepted*/) {}
  virtual void startSurveyWorkflow() {}
  virtual void startOnboardingWorkflow() {}

  // What the message gateway hands to the interface besides the workflow's
  // analytics and proxy calls above. The init and feature values are read
  // and written under the application context's valuesLock.
  virtual void handlePageEvent(const std::string&, const std::string&) {}
  virtual void sendMessageToView(const std::string&, const std::string&) {}
  // The installer's window in front of every program's (main thread, waiting).
  virtual void bringApplicationToFront() {}
  virtual void getInitUserValues(InitUserValues&) {}
  virtual void applyInitUserValues(const InitUserValues&) {}
  virtual void getInitFeatureValues(InitFeatureValues&) {}
  virtual void applyInitFeatureValues(const InitFeatureValues&) {}
  virtual void startLwtWorkflow(const std::string&) {}

  // The install, launch and terminate steps: the page's messages through
  // the run's mediator (nothing without one), the survey's answers, and the
  // user profile read again after the desktop app's install.
  virtual void updateZQZInstallWeightage(int32_t /*percent*/) {}
  virtual void updateZDSInitProgress() {}
  virtual void showInstallCompleteWidget(const std::string& /*json*/) {}
  virtual void showLaunchingScreen() {}
  virtual void hideMainWindow() {}
  virtual void quitApplication() {}
  // True without a survey manager.
  virtual bool isSurveyNotPending() { return true; }
  virtual void sendSurveyData() {}
  virtual void refreshUserProfile() {}
  // The log collector's manifest address for the feature data; the caller
  // holds the application context's valuesLock.
  virtual void applyLwtManifestUrl(const std::string& /*url*/) {}
};

// The process's layer (null until set); set before the first
// ApplicationContext::getInstance.
void setInterfaceLayer(InterfaceLayer* layer);
InterfaceLayer* interfaceLayer();

}  // namespace webinstaller
