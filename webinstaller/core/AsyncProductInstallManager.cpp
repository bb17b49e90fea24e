/*
 * Installs the products that come after the desktop app, by two separate routes. For local media,
 * parseProductsXml fills driverXmlPaths from the list in productsFolder, and installAsyncProducts
 * then runs the setup tool for one entry after another; the folder must therefore be set before
 * the list is parsed, and the list parsed before the install. In a web install,
 * processAsyncMessage turns an XML event into page progress or a workflow state change. Both
 * routes report progress through the interface layer.
 */
#include "webinstaller/core/AsyncProductInstallManager.h"

#include <filesystem>

#include "platform/processes/Processes.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/core/QZDManager.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/RunManagers.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowEvents.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "AsyncProductInstallManager";
constexpr int32_t kInstallModeESD = 1;

using KIVAUtils::FileUtils;

void reportAsyncProgress(int percent) {
  if (InterfaceLayer* layer = interfaceLayer()) layer->updateAsyncProgress(percent);
}

// Within `folder` on canonical paths: the list comes from the media, and its
// entries go to the setup tool, which runs as root.
bool inside(const std::string& folder, const std::string& path) {
  // weakly_canonical resolves symbolic links and dot-dot steps and accepts a tail that does not
  // exist. A path that cannot be resolved counts as outside.
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  // Compared component by component, so /m/products2/a.xml is not within /m/products although its
  // text starts the same. A trailing slash gives the base an empty last component, which ends the
  // loop.
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end() && !b->empty(); ++b, ++t)
    if (t == target.end() || *b != *t) return false;
  // The folder itself is refused: something must be left of the path after the base.
  return t != target.end();
}

std::string joined(const std::string& folder, const std::string& entry) {
  return FileUtils::JoinedPath(folder, {entry});
}

// `count` must not be zero. With 4 entries the first reports 25 - 1 = 24 before its setup run and
// 25 after it; the cast drops fractions, so 1 of 3 gives 33.
int asyncProgress(size_t done, size_t count, float less) {
  return static_cast<int>(static_cast<float>(done) / static_cast<float>(count) * 100.0f - less);
}

}  // namespace

// Appends to driverXmlPaths, so a second call would list the entries twice; the return value
// counts only those read by this call.
int AsyncProductInstallManager::parseProductsXml() {
  const std::string path = productsFolder.empty() ? std::string() : joined(productsFolder, "products.xml");
  if (productsFolder.empty() || !FileUtils::PathExists(path)) {
    wxmLog(kiva::INFO, kComponent, "", "Couldn't find any product.xml at %s", path.c_str());
    return 0;
  }
  KIVAUtils::XMLParser1 xml;
  std::vector<std::string> entries;
  int found = 0;
  if (xml.initWithXMLPath(path) &&
      xml.stringValueListForXQuery("//Products/Product/DriverXmlPath", entries, &found) && !entries.empty()) {
    driverXmlPaths.insert(driverXmlPaths.end(), entries.begin(), entries.end());
    wxmLog(kiva::INFO, kComponent, "", "Successfully parsed products.xml at %s", path.c_str());
    return static_cast<int>(entries.size());
  }
  wxmLog(kiva::WARN, kComponent, "", "Invalid product.xml at %s", path.c_str());
  return 0;
}

// A failed entry does not stop the loop: the rest are still tried, and failureCode keeps the code
// of the first failure. An empty list gives true once the desktop common folder is found.
bool AsyncProductInstallManager::installAsyncProducts() {
  wxmLog(kiva::TRACE, kComponent, "", "Start installing async products...");
  std::string setup;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, setup)) {
    wxmLog(kiva::ERROR, kComponent, "", "No desktop common folder: the setup tool cannot be found");
    return false;
  }
  setup += "/VXBox/Setup";
  bool result = true;
  const size_t count = driverXmlPaths.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string driver = joined(productsFolder, driverXmlPaths[i]);
    wxmLog(kiva::TRACE, kComponent, "", "Driver xml path for entry %d is %s", static_cast<int>(i),
           driver.c_str());
    reportAsyncProgress(asyncProgress(i + 1, count, 1.0f));
    // Existence alone is not enough: an entry such as ../../other.xml may exist and still lie
    // outside the folder.
    if (FileUtils::PathExists(driver) && inside(productsFolder, driver)) {
      // The setup tool's progress and exit line are its log's, not the
      // person's: its standard output does not reach the installer's.
      lumora::platform::processes::SpawnOptions quiet;
      quiet.quietOutput = true;
      pid_t pid = 0;
      int error = 0, status = 0;
      // The wait happens only after a successful spawn, which supplies its pid.
      const bool started =
          lumora::platform::processes::spawn(setup, {"--install=1", "--driverXML=" + driver},
                                             quiet, pid, error) &&
          lumora::platform::processes::waitForExit(pid, status);
      if (!started || status != 0) {
        wxmLog(kiva::ERROR, kComponent, "",
               "Error occured while trying to install async product from %s with return code : %d "
               "and error code : %d",
               driver.c_str(), static_cast<int>(status), static_cast<int>(error));
        result = false;
        // A tool that ends with status 7 leaves 7; one that could not be started or waited for
        // leaves 1, so a failure cannot leave the code at 0.
        if (failureCode == 0) failureCode = started && status != 0 ? static_cast<int32_t>(status) : 1;
      } else {
        wxmLog(kiva::INFO, kComponent, "", "Successfully installed async product from %s",
               driver.c_str());
      }
    } else {
      wxmLog(kiva::WARN, kComponent, "", "Found async product entry %s but path doesn't exist",
             driver.c_str());
      result = false;
      if (failureCode == 0) failureCode = 1;
    }
    reportAsyncProgress(asyncProgress(i + 1, count, 0.0f));
  }
  wxmLog(kiva::TRACE, kComponent, "", "End installing async products...");
  return result;
}

bool AsyncProductInstallManager::isAsyncInstallSupported() {
  if (run::installMode() == kInstallModeESD) return false;
  KIVAUtils::StringUtils::PackageVersion version{};
  if (!KIVAUtils::StringUtils::GetPackageVersionFromPackageVersionString(run::zqzVersion(),
                                                                          version))
    return false;
  // Both parts must pass: 5.1 is supported, 5.0 and 4.9 are not.
  return version.parts[0] >= 5 && version.parts[1] > 0;
}

void AsyncProductInstallManager::processAsyncMessage(const std::string& payload) {
  AsyncProgressMessage message;
  bool parsed = false;
  KIVAUtils::XMLParser1 xml;
  if (payload.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "Async Msg string is Empty ");
  } else if (!xml.initWithXMLString(payload)) {
    wxmLog(kiva::ERROR, kComponent, "", "Not able to init with XML String ");
  } else {
    xml.stringValueForXQuery("/message/productCode", message.productCode);
    std::string type;
    xml.stringValueForXQuery("/message/eventType", type);
    static const char* const kTypes[] = {"Start", "Progress", "End", "Error"};
    // An unknown or missing type keeps -1, which the switch below ignores without resetting the
    // watchdog.
    for (int t = 0; t < 4; ++t)
      if (type == kTypes[t]) message.eventType = t;
    if (message.eventType == 1) {
      std::string progress;
      xml.stringValueForXQuery("/message/progress", progress);
      // Missing or non-numeric text becomes 0.
      message.progress = std::atoi(progress.c_str());
    }
    parsed = true;
  }
  if (!parsed) {
    wxmLog(kiva::ERROR, kComponent, "", "Not able to parse Async Progress Msg : %s ", payload.c_str());
    return;
  }
  if (message.productCode != "ASYNC") return;

  WorkflowEvents* workflow = run::workflow();
  // Late events are dropped here, so they can neither move the progress back nor change a later
  // workflow state.
  if (!workflow || workflow->getCurrentState() != WorkflowEvents::INSTALLING_ASYNC_PRODUCT) {
    wxmLog(kiva::WARN, kComponent, "", "Got progress message after Async product installation is done.");
    return;
  }
  QZDManager* qzd = run::qzdManager();
  const auto resetWatchdog = [qzd] {
    if (qzd) qzd->resetZDSTimer();
  };
  switch (message.eventType) {
    case 0:
      resetWatchdog();
      break;
    case 1: {
      if (message.progress < 100) {
        // While the product install waits for the user the page keeps its progress, but the
        // watchdog is still reset below.
        ProductInstallManager* products = run::productInstallManager();
        const bool waiting = products && products->isWaitingForUser();
        // Maps 0 to 99 onto 10 to 99 in whole numbers: 0 shows 10, 50 shows 55, and 99 shows 10 +
        // 89 = 99.
        if (!waiting) reportAsyncProgress(10 + message.progress * 90 / 100);
      } else {
        // A progress of 100 ends the stage just as an End event does.
        workflow->setCurrentState(WorkflowEvents::INSTALL_PRODUCT);
      }
      wxmLog(kiva::INFO, kComponent, "", "Async Progress %d", message.progress);
      resetWatchdog();
      break;
    }
    case 2:
      workflow->setCurrentState(WorkflowEvents::INSTALL_PRODUCT);
      resetWatchdog();
      break;
    case 3:
      // Not a finished install: the run must not go on as if it were.
      workflow->handleAsyncProductFailure(WorkflowEvents::kAsyncProductFailed, false, "async-product-error");
      resetWatchdog();
      break;
    default:
      break;
  }
}

}  // namespace webinstaller
