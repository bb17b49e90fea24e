#pragma once
// The web installer's state machine: its states, screens, user-interface
// actions and the two records the parent and the elevated child share. The
// machine itself (thread, handlers, transitions, the records' wire forms)
// is built on these tables; until then the records only hold their values.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace webinstaller {

class WorkflowManager {
 public:
  // id = index * 256 + kind (1 parent-only, 2 needs administrator rights,
  // 4 passive).
  enum State : int32_t {
    STATE_NONE = 0x0000,
    ACQUIRE_LOCKS = 0x0101,
    CHECK_GENERAL_SYSTEM_REQUIREMENTS = 0x0201,
    CHECK_FOR_PROXY = 0x0301,
    CHECK_FOR_NETWORK = 0x0401,
    CHECK_FOR_PLATFORM_COMPATIBILITY = 0x0501,
    CHECK_PRODUCT_SYSTEM_REQUIREMENTS = 0x0601,
    SHOW_WELCOME_SCREEN = 0x0701,
    SHOWING_WELCOME_SCREEN = 0x0805,
    START_SIGNIN_WORKFLOW = 0x0901,
    SHOWING_SIGNIN_SCREEN = 0x0A05,
    SHOWING_TYPE3_SIGNIN_SCREEN = 0x0B05,
    SIGNIN_COMPLETE = 0x0C01,
    CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH = 0x0D01,
    CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH = 0x0E01,
    SHOW_GDPR_SCREEN = 0x0F01,
    SHOWING_GDPR_SCREEN = 0x1005,
    GDPR_SCREEN_SHOWN = 0x1101,
    SHOW_MAIN_SCREEN = 0x1201,
    DOWNLOAD_ZQZ_APPLICATION_XML = 0x1302,
    DOWNLOAD_AND_LOAD_PKR = 0x1402,
    DOWNLOADING_PKR = 0x1506,
    INSTALL_ZQZ = 0x1602,
    INSTALLING_ZQZ = 0x1706,
    POST_ZQZ_INSTALL_ADMIN = 0x1802,
    POST_ZQZ_INSTALL_PARENT = 0x1901,
    LAUNCH_ZDS = 0x1A01,
    INSTALL_ASYNC_PRODUCT = 0x1B01,
    INSTALLING_ASYNC_PRODUCT = 0x1C05,
    INSTALL_PRODUCT = 0x1D01,
    INSTALLING_PRODUCT = 0x1E05,
    POST_PRODUCT_INSTALL = 0x1F01,
    WAITING_TO_LAUNCH_QZD = 0x2004,
    LAUNCH_QZD = 0x2101,
    PRODUCT_INSTALL_ERROR = 0x2205,
    LAUNCH_ALREADY_INSTALLED_PRODUCT = 0x2301,
    FATAL_ERROR_STATE = 0x2400,
    TERMINATE_QBT = 0x2500,
  };

  enum Screen : int32_t {
    NO_SCREEN = 0,
    SPINNER_BEFORE_WELCOME_SCREEN = 1,
    WELCOME_SCREEN = 2,
    SPINNER_BETWEEN_WELCOME_PAVO = 3,
    PAVO_SCREEN = 4,
    SPINNER_BEFORE_PAVO_TYPE3 = 5,
    SPINNER_AFTER_PAVO_TYPE3 = 6,
    SPINNER_AFTER_PAVO_SCREEN = 7,
    SPINNER_BEFORE_WEBSSO_POLLING_SCREEN = 8,
    SPINNER_AFTER_WEBSSO_POLLING_SCREEN = 9,
    GDPR_SCREEN = 10,
    MAIN_SCREEN = 11,
    LAUNCH_SCREEN = 12,
  };

  enum UIAction : int32_t {
    UI_ACTION_NONE = 0,
    UI_ACTION_PROXY_CREDENTIALS = 1,
    UI_ACTION_RETRY = 3,
    UI_ACTION_QUIT_REQUESTED = 4,
    UI_ACTION_QUIT_WITH_LOG_COLLECTION = 5,
    UI_ACTION_QUIT = 6,
    UI_ACTION_CONTINUE = 7,
    UI_ACTION_WAIT = 8,
  };

  // The shared workflow record in memory: the wire record's fields in its
  // order; the description is an ordinary text here.
  struct WorkflowData {
    int32_t state = STATE_NONE;
    int32_t uiAction = UI_ACTION_NONE;
    int32_t packageLibraryRequest = 0;
    int32_t errorCode = 0;
    uint8_t recoverable = 1;
    char shownErrorCode[100] = {};
    char errorText[100] = {};
    std::string errorDescription;
    uint8_t quitConfirmed = 0;
    uint8_t quitConfirmationShown = 0;
    uint8_t asyncInstallAllowed = 1;
    uint8_t installHelperLaunched = 1;
    float zqzProgress = 0;
    int32_t screen = NO_SCREEN;
  };

  struct ProgressData {
    int32_t minutesLeftMin = 0;
    int32_t minutesLeftMax = 0;
    int32_t progress = 0;
  };

  WorkflowManager();
  ~WorkflowManager();
  WorkflowManager(const WorkflowManager&) = delete;
  WorkflowManager& operator=(const WorkflowManager&) = delete;

  // Starts the workflow thread; false until the machine is built.
  bool StartWorkflow();

  // Joins the workflow thread; the workflow's exit code (0 until the
  // machine is built).
  int32_t waitForWorkflowThread();
  // The desktop app's application file of local media; kept until the
  // application list reads it.
  void initializeApplicationXML(const std::string& path);
  std::string applicationXmlPath;

  // The relaunch from a temporary copy that detaches and deletes the disk
  // image once this process has ended.
  void relaunchFromTempLocation();
  bool getRelaunchArguments(std::vector<std::string>& arguments);
  // The copy's executable, empty on failure.
  std::string copyAppToTempLocation();

  // The application context has silentMode or stubMode set.
  static bool isSilentOrStubMode();

  // Names for the log and analytics; empty for an unknown id.
  std::string getStateName(int32_t state) const;
  std::string getScreenName(int32_t screen) const;

  // Copies taken under the record lock, so no reader sees a half-written record.
  WorkflowData copyWorkflowData() const;
  ProgressData copyProgressData() const;

  // Guards workflowData and progressData.
  mutable std::recursive_mutex recordLock;
  WorkflowData workflowData;
  ProgressData progressData;

 private:
  void initStateNames();
  void initScreenNames();

  std::map<int32_t, std::string> stateNames_;
  std::map<int32_t, std::string> screenNames_;
};

}  // namespace webinstaller
