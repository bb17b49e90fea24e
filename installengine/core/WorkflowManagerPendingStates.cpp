// The workflow states whose bodies are not built yet: each one ends the run
// as a cancel does (logged), so a run stops at the first of them.

#include "installengine/core/WorkflowManager.h"

// Forwards a state's identifier to stateNotBuilt and hands its int back as the state's result,
// with no work of its own in between. No body here reads or writes a member, sends a message or
// waits, so neither the screens nor the helper process hear of the state from these functions. The
// identifier is the one thing that tells the states apart, and a few functions share one because
// they are variants of a single state. To give a state a real body, remove its line here in the
// same change, since C++ allows a single definition of a member function in a program.
int WorkflowManager::launchAndElevateSelf() { return stateNotBuilt(LAUNCH_AND_ELEVATE_SELF); }
int WorkflowManager::launchSelfFromVXBox() { return stateNotBuilt(LAUNCH_SELF_FROM_VXBOX); }
int WorkflowManager::readProxyCredentials() { return stateNotBuilt(READ_PROXY_CREDENTIALS); }
int WorkflowManager::checkNetworkCondition() { return stateNotBuilt(CHECK_NETWORK_CONDITION); }
int WorkflowManager::acquireLocks() { return stateNotBuilt(ACQUIRE_LOCKS); }
int WorkflowManager::showAnotherInstallerRunningAlert() { return stateNotBuilt(SHOW_ANOTHER_INSTALLER_RUNNING_ALERT); }
int WorkflowManager::checkUserLoggedIn() { return stateNotBuilt(CHECK_USER_LOGGED_IN); }
int WorkflowManager::showSignInScreen() { return stateNotBuilt(SHOW_SIGN_IN_SCREEN); }
int WorkflowManager::showBrowserSignInScreen() { return stateNotBuilt(SHOW_BROWSER_SIGN_IN_SCREEN); }
int WorkflowManager::showSignInErrorAlert() { return stateNotBuilt(SHOW_SIGN_IN_ERROR_ALERT); }
int WorkflowManager::fetchFeaturesData() { return stateNotBuilt(FETCH_FEATURES_DATA); }
int WorkflowManager::checkForPII() { return stateNotBuilt(CHECK_FOR_PII); }
int WorkflowManager::showPIIScreen() { return stateNotBuilt(SHOW_PII_SCREEN); }
int WorkflowManager::showMainScreen() { return stateNotBuilt(SHOW_MAIN_SCREEN); }
int WorkflowManager::showInstallOptionScreen() { return stateNotBuilt(SHOW_INSTALL_OPTION_SCREEN); }
int WorkflowManager::storeDeviceTokenAndProxyCredentials() { return stateNotBuilt(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS); }
int WorkflowManager::readBrakkPreferences() { return stateNotBuilt(READ_BRAKK_PREFERENCES); }
int WorkflowManager::checkConflictingProcess() { return stateNotBuilt(CHECK_CONFLICTING_PROCESS); }
int WorkflowManager::launchSelfAsHelper() { return stateNotBuilt(LAUNCH_SELF_AS_HELPER); }
int WorkflowManager::checkForUpdate() { return stateNotBuilt(CHECK_FOR_UPDATE); }
int WorkflowManager::installZQZ() { return stateNotBuilt(INSTALL_ZQZ); }
// Passes the same identifier as installZQZ, so the two variants cannot be told apart by the value
// that stateNotBuilt receives.
int WorkflowManager::downloadAndInstallZQZ() { return stateNotBuilt(INSTALL_ZQZ); }
int WorkflowManager::installProduct() { return stateNotBuilt(INSTALL_PRODUCT); }
int WorkflowManager::installProducts() { return stateNotBuilt(INSTALL_PRODUCTS); }
int WorkflowManager::installProductUpdate() { return stateNotBuilt(INSTALL_PRODUCT_UPDATE); }
int WorkflowManager::checkPackageURLValidity() { return stateNotBuilt(CHECK_PACKAGE_URL_VALIDITY); }
int WorkflowManager::downloadPackage() { return stateNotBuilt(DOWNLOAD_PACKAGE); }
int WorkflowManager::uninstallProduct() { return stateNotBuilt(UNINSTALL_PRODUCT); }
int WorkflowManager::uninstallZQZ() { return stateNotBuilt(UNINSTALL_ZQZ); }
int WorkflowManager::showInstallFinishScreen() { return stateNotBuilt(SHOW_INSTALL_FINISH_SCREEN); }
// The suite variant shares SHOW_INSTALL_FINISH_SCREEN with showInstallFinishScreen; a reader of
// the reported state has to know the application mode to tell which of the two functions ran.
int WorkflowManager::showSuiteInstallFinishScreen() { return stateNotBuilt(SHOW_INSTALL_FINISH_SCREEN); }
int WorkflowManager::showUpdateFinishScreen() { return stateNotBuilt(SHOW_UPDATE_FINISH_SCREEN); }
int WorkflowManager::showUninstallFinishScreen() { return stateNotBuilt(SHOW_UNINSTALL_FINISH_SCREEN); }
int WorkflowManager::showDownloadFinishScreen() { return stateNotBuilt(SHOW_DOWNLOAD_FINISH_SCREEN); }
int WorkflowManager::launchZQZInSilentMode() { return stateNotBuilt(LAUNCH_ZQZ_IN_SILENT_MODE); }
int WorkflowManager::launchProduct() { return stateNotBuilt(LAUNCH_PRODUCT); }
// Shares SHOW_INSTALL_OPTION_SCREEN with the single-product function showInstallOptionScreen and
// with the package variant on the next line, so one identifier stands for three functions.
int WorkflowManager::showSuiteInstallOptionScreen() { return stateNotBuilt(SHOW_INSTALL_OPTION_SCREEN); }
// The third user of SHOW_INSTALL_OPTION_SCREEN; giving one of the three a real body leaves the
// other two still reporting this identifier.
int WorkflowManager::showDownloadPackageOptionScreen() { return stateNotBuilt(SHOW_INSTALL_OPTION_SCREEN); }
int WorkflowManager::showUninstallPreferenceScreen() { return stateNotBuilt(SHOW_UNINSTALL_PREFERENCE_SCREEN); }
int WorkflowManager::showUpdateAvailableScreen() { return stateNotBuilt(SHOW_UPDATE_AVAILABLE_SCREEN); }
int WorkflowManager::showNoUpdateAvailableScreen() { return stateNotBuilt(SHOW_NO_UPDATE_AVAILABLE_SCREEN); }
int WorkflowManager::checkDiskSpaceForPackage() { return stateNotBuilt(CHECK_DISK_SPACE_FOR_PACKAGE); }
