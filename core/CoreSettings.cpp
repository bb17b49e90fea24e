/*
 * Builds the core's settings from a plist, starting from the defaults in Settings. Each key is
 * judged alone: one that is absent or out of range keeps its default without affecting the others,
 * and a plist that can't be loaded leaves them all.
 */
#include "core/CoreSettings.h"

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace core {

Settings readSettings() {
  Settings settings;
  auto plist = lumora::platform::Plist::load(lumora::platform::sysPath(kCoreSettingsPlist));
  if (!plist) return settings;
  // Zero is accepted here and -1 keeps the default; for the thread count below, 0 keeps it too.
  if (auto wait = plist->getInt(kOtherInstanceWaitKey); wait && *wait >= 0)
    settings.otherInstanceWaitMs = *wait;
  if (auto threads = plist->getInt(kOperationQueueThreadsKey); threads && *threads > 0)
    settings.operationQueueThreads = static_cast<size_t>(*threads);
  if (auto bytes = plist->getInt(kMaxFileContentBytesKey); bytes && *bytes >= 0)
    settings.maxFileContentBytes = *bytes;
  if (auto bytes = plist->getInt(kMaxMessageBytesKey); bytes && *bytes > 0) settings.maxMessageBytes = *bytes;
  if (auto count = plist->getInt(kMaxQueuedMessagesKey); count && *count > 0)
    settings.maxQueuedMessages = static_cast<size_t>(*count);
  if (auto bytes = plist->getInt(kMaxQueuedBytesKey); bytes && *bytes > 0) settings.maxQueuedBytes = *bytes;
  if (auto url = plist->getString(kDefaultOnlineURLKey); url && !url->empty()) settings.defaultOnlineURL = *url;
  // The upper bound keeps the default for 2147483648 and beyond.
  if (auto wait = plist->getInt(kHelperInitWaitKey); wait && *wait >= 0 && *wait <= INT32_MAX)
    settings.helperInitWaitMs = *wait;
  if (auto wake = plist->getInt(kHelperManagerWakeKey); wake && *wake > 0)
    settings.helperManagerWakeMs = *wake;
  return settings;
}

}  // namespace core
