/*
 * Merges two kinds of progress report into one percentage that never goes back, and sends it to
 * the view with a range of minutes left. A report is weighted by mode, stored in the current
 * product where the mode calls for it, used for the time estimate, and then sent. The desktop app
 * fills the first part of the scale, and the share last used for it decides where product progress
 * begins. Download events for analytics are drawn from the message that came with a report, or
 * from one passed in separately. All of this state is guarded by one lock.
 */
#include "installengine/core/ProgressManager.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

ProgressManager::ProgressManager(ApplicationMode mode, MessageGateway* gateway,
                                 installengine::WorkflowAnalytics* analytics,
                                 installengine::ProductList* metaData)
    : mode(mode),
      analytics(analytics),
      gateway(gateway),
      metaData(metaData),
      clock([] { return static_cast<int64_t>(time(nullptr)); }) {}

// Takes the lock because a report on another thread may be calling the old clock.
void ProgressManager::setClock(Clock replacement) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  clock = std::move(replacement);
}

void ProgressManager::normalizeAndUpdateProgress(int p, int d, const std::string& data) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  if (mode != ApplicationMode::EsdProduct && mode != ApplicationMode::WXMInstall &&
      mode != ApplicationMode::EsdUninstall && mode != ApplicationMode::EsdUpdate &&
      mode != ApplicationMode::EsdSuite && mode != ApplicationMode::KelpPackageDownload)
    return;
  // Time runs from the first accepted report, not from construction; zero means no report has come
  // yet.
  if (startTime == 0) startTime = clock();
  const int64_t now = clock();
  // One figure from 6 to 99 proves that the desktop app is really being installed, and the flag is
  // not set back. A jump straight to 100 leaves it true and earns only the small share.
  if (d >= 6 && d <= 99) noDesktopAppProgress = false;

  const bool nonQZ = metaData && metaData->getIsNonQZ();
  const float normalShare = nonQZ ? 0.1f : 0.3f;
  const float smallShare = nonQZ ? 0.02f : 0.05f;
  installengine::ProductEntry* product = metaData ? metaData->getCurrentProduct() : nullptr;
  bool desktopAppReport = false;
  const bool suite = mode == ApplicationMode::EsdSuite;
  int o = 0;
  // The shares are floats as given; the sums are taken in double, where they
  // are exact for whole percentages.
  auto desktopApp = [&] {
    // With the normal share of 0.3, a figure of 50 gives 15 overall. A 100 gives 30 after
    // intermediate figures, but 5 without them. The share is kept because later product reports
    // start from it.
    const float share = (d == 100 && noDesktopAppProgress) ? smallShare : normalShare;
    desktopAppShare = share;
    o = static_cast<int>(static_cast<double>(share) * d);
    desktopAppReport = true;
  };
  switch (mode) {
    case ApplicationMode::EsdProduct:
    case ApplicationMode::WXMInstall:
      // Product progress fills what the desktop app leaves: with a share of 0.3, a product at 50
      // gives 35 + 30 = 65. When both figures are -1 the result is 0.
      if (d == -1)
        o = p == -1 ? 0
                    : static_cast<int>((1.0 - static_cast<double>(desktopAppShare)) * p +
                                       100.0 * static_cast<double>(desktopAppShare));
      else
        desktopApp();
      if (product) product->setProgress(o);
      break;
    case ApplicationMode::EsdUninstall:
    case ApplicationMode::EsdUpdate:
      o = p;
      if (product) product->setProgress(p);
      break;
    case ApplicationMode::EsdSuite:
      if (d == -1) {
        // Stored before the sum, so that the loop counts the current product's new figure.
        if (product) product->setProgress(p);
        int sum = 0;
        if (metaData)
          for (size_t i = 0; i < metaData->getProductCount(); ++i) {
            const installengine::ProductEntry* each = metaData->getProductAt(i);
            // Each term is cut to a whole number before adding: a product at 40 with a
            // contribution of 0.5 adds 20.
            sum += static_cast<int>(static_cast<double>(each->getProgress()) *
                                    static_cast<double>(each->getProgressContribution()));
          }
        o = static_cast<int>((1.0 - static_cast<double>(desktopAppShare)) * sum +
                             static_cast<int>(100.0 * static_cast<double>(desktopAppShare)));
      } else {
        desktopApp();
      }
      break;
    default:  // package download
      o = p;
      break;
  }

  int sentMin = 0, sentMax = 0;
  const int64_t elapsed = now - startTime;
  // Early figures are too rough to extrapolate. Until 31 seconds have passed and a fifth of the
  // desktop app's share is reached (6 percent at 0.3), both minute fields are sent as 0.
  if (elapsed >= 31 && o >= static_cast<int>(static_cast<double>(desktopAppShare) * 20)) {
    // Assumes a steady pace: 25 percent after 60 seconds leaves 75 * 60 / 25 = 180 seconds. Below
    // 1 percent a large fixed figure avoids dividing by zero.
    const double seconds =
        o >= 1 ? static_cast<double>(100 - o) * static_cast<double>(elapsed) / o : 6000000.0;
    // Adds a minute and a tenth, then rounds down to an even number: 180 seconds give 4, sent as
    // the range 4 to 6.
    const int m = 2 * static_cast<int>((seconds + 60) * 1.1 / 60 * 0.5);
    // The estimate can only fall, so a slow stretch does not raise the minutes shown.
    minutesLeftMin = std::min(minutesLeftMin, m);
    minutesLeftMax = std::min(minutesLeftMax, m + 2);
    sentMin = minutesLeftMin;
    sentMax = minutesLeftMax;
  }
  // A report that works out lower, such as the first of a new stage, repeats the highest
  // percentage so far.
  maxProgress = std::max(maxProgress, o);

  std::map<std::string, std::string> record;
  if (mode != ApplicationMode::KelpPackageDownload) {
    record["productName"] = product ? product->getName() : "";
    record["totalProducts"] = std::to_string(metaData ? metaData->getSelectedProductCount() : 0);
    record["currProdInProgress"] = std::to_string(
        metaData ? metaData->getCompletedProductCount() + metaData->getSkippedProductCount() + 1 : 1);
    record["productProgress"] = std::to_string(product ? product->getProgress() : 0);
  }
  record["progress"] = std::to_string(maxProgress);
  record["minutesLeftMin"] = std::to_string(sentMin);
  record["minutesLeftMax"] = std::to_string(sentMax);
  record["isSuite"] = suite ? "true" : "false";
  record["isCoreComponentInstalling"] = desktopAppReport ? "true" : "false";
  std::string message;
  getMessageXMLForData(message, record);
  if (gateway) gateway->sendMessage(MessageTarget::View, "updateProgress", message);

  if (!desktopAppReport && !data.empty()) trackLocked(data);
}

void ProgressManager::trackProgressForAnalytics(const std::string& data) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  trackLocked(data);
}

// The caller must hold the lock, as the last percentage is read and then replaced.
void ProgressManager::trackLocked(const std::string& data) {
  if (mode != ApplicationMode::WXMInstall) return;
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLString(data)) return;
  std::string value;
  doc.stringValueForXQuery("/messageData/ProgressData/MsgData/downloadPercentage", value);
  if (value.empty()) return;
  const int n = KIVAUtils::StringUtils::NativeStringToInt(value);
  // From the initial -1, a first figure of 5 sends the start and a later 100 the end; a first
  // figure of 100 sends both. Repeats send nothing.
  if (n > 0 && lastDownloadPercent < 1 && analytics) analytics->createAndSendEvent(EventCode::ProductDownloadStart);
  if (n == 100 && lastDownloadPercent <= 99 && analytics) analytics->createAndSendEvent(EventCode::ProductDownloadEnd);
  lastDownloadPercent = n;
}
