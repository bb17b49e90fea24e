/*
 * Runs one helper process that hosts applets and keeps the applet registry in step with it.
 * Construction registers a managed reference for each declared applet the registry holds; launch
 * checks the launch limit, starts the program and waits for the event that initialize sets. From
 * then on ping counts requests and pong clears the count, so a silent helper shows up as a false
 * result from ping. State, counters and applet lists share one lock; the underscored methods rely
 * on their caller holding it, except during construction. A change to paused or corrupted is
 * broadcast.
 */
#include "core/RemoteHelper.h"

#include <cinttypes>
#include <functional>

#include "moduleinterface/AnalyticsEvents.h"
#include "core/Applet.h"
#include "core/AppletManager.h"
#include "core/CoreLog.h"
#include "core/GatewaySink.h"
#include "core/HostProcessInfo.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

using KIVAUtils::AutoAcquireCriticalSection;

namespace {
constexpr const char* kComponent = "RemoteHelper";
}

// The values arrive as text from XML. An empty one keeps the member's default, so a partial set of
// parameters is fine.
PingParams::PingParams(const std::string& interval, const std::string& threshold,
                       const std::string& maxBackoff) {
  if (!interval.empty())
    pingInterval = static_cast<uint64_t>(KIVAUtils::StringUtils::NativeStringToLong(interval));
  if (!threshold.empty())
    missThreshold = static_cast<uint64_t>(KIVAUtils::StringUtils::NativeStringToLong(threshold));
  if (!maxBackoff.empty())
    maxExponentialBackoff =
        static_cast<uint64_t>(KIVAUtils::StringUtils::NativeStringToLong(maxBackoff));
}

// Answers whether an interval has passed and, if so, starts the next one, so a true result should
// be followed by a ping. With an interval of 60 and a last ping at 1000, a call at 1059 gives
// false; one at 1060 gives true and stores 1060. The interval is in seconds, as difftime returns
// seconds.
bool PingParams::canPing() {
  time_t now = time(nullptr);
  double elapsed = difftime(now, static_cast<time_t>(lastPingTime));
  if (elapsed >= static_cast<double>(pingInterval)) {
    lastPingTime = static_cast<uint64_t>(now);
    return true;
  }
  return false;
}

// An empty limit keeps its default, but the flag is set either way: "TRUE" and "true" turn it on,
// anything else, including an empty text, turns it off.
ResilienceParams::ResilienceParams(const std::string& maxLaunchCount,
                                   const std::string& showCorruption) {
  if (!maxLaunchCount.empty())
    maxLaunchCountIn24Hrs =
        static_cast<uint32_t>(KIVAUtils::StringUtils::NativeStringToInt(maxLaunchCount));
  showCorruptionIfNotAvailable = KIVAUtils::StringUtils::ToLower(showCorruption) == "true";
}

RemoteHelper::RemoteHelper(const RemoteHelperType& type, const std::string& id,
                           const std::vector<RemoteAppletData>& coreExts,
                           const std::vector<RemoteAppletData>& applets, const PingParams& ping,
                           const ResilienceParams& resilience)
    : helperType(type),
      remoteHelperID(id),
      remoteCoreExts(coreExts),
      remoteApplets(applets),
      pingParams(ping),
      resilienceParams(resilience) {
  // The lock does not exist yet at this point. That is fine for the registered state, which is
  // neither broadcast nor shown to the user.
  _setState(kHelperRegistered);
  // Messages to the helper are addressed to this end point, and isRunning asks about the same one.
  ferroxAppID = remoteHelperID;
  std::string name = "zdcs.core.remotehelper.{{remoteHelperID}}.access.lock";
  // 18 is the length of the placeholder with its braces; change both together. A helper "QZH_SYNC"
  // ends up with the lock name "zdcs.core.remotehelper.qzh_sync.access.lock".
  name.replace(name.find("{{remoteHelperID}}"), 18, remoteHelperID);
  accessLock = std::make_unique<KIVAUtils::NativeCriticalSection>(
      KIVAUtils::StringUtils::ToLower(name));
  _registerAllApplets();
}

RemoteHelper::~RemoteHelper() {
  // Set before the lock is taken, because a launch that waits for the event holds the lock;
  // otherwise this would block until that wait timed out.
  if (initializationEvent) KIVAUtils::EventUtils::SetEvnt(initializationEvent);
  {
    // The inner scope releases the lock before the members, the lock object among them, are
    // destroyed.
    AutoAcquireCriticalSection lock(*accessLock);
    if (!detached) _unregisterAllApplets();
    if (initializationEvent) KIVAUtils::EventUtils::DestroyEvent(initializationEvent);
    initializationEvent = nullptr;
  }
}

// The comparison is case-sensitive, and any other text, an empty one included, gives the type
// none.
RemoteHelperType RemoteHelper::GetRemoteHelperType(const std::string& text) {
  if (text == "daemon") return kHelperTypeDaemon;
  if (text == "onDemand") return kHelperTypeOnDemand;
  return kHelperTypeNone;
}

std::string RemoteHelper::GetRemoteHelperType(const RemoteHelperType& type) {
  switch (type) {
    case kHelperTypeDaemon: return "daemon";
    case kHelperTypeOnDemand: return "onDemand";
    default: return "none";
  }
}

// State values count from 1 while the table counts from 0, so state 2 reads entry 1, "running".
// Anything outside 1 to 7 gives "default". A new state needs a text at its place in the table and
// a higher upper bound.
std::string RemoteHelper::GetRemoteHelperState(const RemoteHelperState& state) {
  static const char* const kTexts[] = {"registered",     "running",     "paused",   "updateStart",
                                       "updateProgress", "updateError", "corrupted"};
  if (state < 1 || state > 7) return "default";
  return kTexts[state - 1];
}

namespace {

// Both walks find each declared core extension, then each applet, and warn
// about the ones the registry does not hold.
void forEachRemoteApplet(const std::vector<RemoteAppletData>& coreExts,
                         const std::vector<RemoteAppletData>& applets, const char* caller,
                         const std::function<void(Applet*, const RemoteAppletData&)>& act) {
  AppletManager* manager = AppletManager::GetInstance();
  // The first pass takes the core extensions, the second the applets. An entry missing from the
  // registry is logged and skipped, so it does not keep the others from being handled.
  for (int pass = 0; pass < 2; ++pass) {
    for (const RemoteAppletData& entry : pass == 0 ? coreExts : applets) {
      Applet* applet = nullptr;
      if (manager->getAppletByIDandVersion(entry.appletID, entry.appletVersion, &applet) &&
          applet) {
        act(applet, entry);
      } else {
        core::log(core::kWarn, kComponent, "Inside %s. No %s found with the id: %s & version %s",
                  caller, pass == 0 ? "CoreExt" : "Applet", entry.appletID.c_str(),
                  entry.appletVersion.c_str());
      }
    }
  }
}

}  // namespace

// The source ID and version stay empty because these instances belong to a helper of this core,
// which the helper ID identifies.
void RemoteHelper::_registerAllApplets() {
  forEachRemoteApplet(remoteCoreExts, remoteApplets, "_registerAllApplets",
                      [this](Applet* applet, const RemoteAppletData& entry) {
                        applet->addRemoteAppletReference(entry.instanceID, "", "", Managed,
                                                         remoteHelperID);
                      });
}

void RemoteHelper::_unregisterAllApplets() {
  forEachRemoteApplet(remoteCoreExts, remoteApplets, "_unregisterAllApplets",
                      [](Applet* applet, const RemoteAppletData& entry) {
                        applet->removeRemoteAppletReference(entry.instanceID);
                      });
}

// Setting the current state again does nothing, so paused or corrupted is announced once per
// change and not on each call. Both announcements read the state, which is why it is stored before
// they are made.
bool RemoteHelper::_setState(RemoteHelperState newState) {
  if (newState == state) return true;
  core::log(core::kInfo, kComponent, "Inside _setState. %s helper state set from %s to %s",
            remoteHelperID.c_str(), GetRemoteHelperState(state).c_str(),
            GetRemoteHelperState(newState).c_str());
  state = newState;
  if (newState == kHelperPaused) {
    _broadcastRemoteHelperState();
  } else if (newState == kHelperCorrupted) {
    if (resilienceParams.showCorruptionIfNotAvailable)
      core::gateway::showCorruptionError("CORE_REMOTE_HELPER_LAUNCH_EXCEEDED",
                                                          remoteHelperID);
    _broadcastRemoteHelperState();
  }
  return true;
}

// Starts the helper and waits up to waitMs for its report, holding the lock throughout. A reached
// limit, a missing program or a failed start leaves the helper corrupted and returns false. Once
// the process has started the state becomes running even if the wait times out; then only the
// false result tells that no report came.
bool RemoteHelper::launch(const int& waitMs) {
  AutoAcquireCriticalSection lock(*accessLock);
  _setState(kHelperRegistered);
  pingParams.pingCount = 0;
  // Counting from now gives the new process a full interval before its first ping is due.
  pingParams.lastPingTime = static_cast<uint64_t>(time(nullptr));
  // With a limit of 3, launches go ahead at counts 0, 1 and 2; the fourth is refused until
  // resetLaunchCount clears the count.
  if (!(resilienceParams.launchCount < resilienceParams.maxLaunchCountIn24Hrs)) {
    core::log(core::kError, kComponent,
              "Inside launch. Ignoring helper launch as the launchCount(%d) reached or exceeded "
              "the limit(%d)",
              static_cast<int>(resilienceParams.launchCount),
              static_cast<int>(resilienceParams.maxLaunchCountIn24Hrs));
    _setState(kHelperCorrupted);
    return false;
  }
  // Counted before the program is looked up, so attempts that fail further down use up the limit
  // as well.
  resilienceParams.launchCount += 1;

  const std::string path = KIVAUtils::FileUtils::JoinedPath(
      core::gateway::hostInfo().getQZDPath(),
      {"ZQZ", "Lumora Helper.app", "/Contents/MacOS/Lumora Helper"});
  if (!KIVAUtils::FileUtils::PathExists(path)) {
    core::log(core::kError, kComponent, "Inside launch. Unable to find helper at %s", path.c_str());
    _setState(kHelperCorrupted);
    return false;
  }

  std::vector<std::string> args;
  for (const RemoteAppletData& ext : remoteCoreExts) args.push_back("--remoteCoreExt=" + ext.appletName);
  // Each applet ID is followed directly by its instance ID, so the arguments come in pairs.
  for (const RemoteAppletData& applet : remoteApplets) {
    args.push_back("--remoteApplet=" + applet.appletID);
    args.push_back("--remoteAppletInstanceID=" + applet.instanceID);
  }
  args.push_back("--remoteHelper=" + remoteHelperID);

  unsigned long errorCode = 0;
  unsigned long exitStatus = 0;
  // Must come before the process starts. A quick helper could report at once, and clearing the
  // event after that would lose the report and leave the wait to time out.
  _prepareInitialization();
  if (!KIVAUtils::ProcessUtils::LaunchProcess(path, args, errorCode, false, exitStatus, false)) {
    core::log(core::kError, kComponent,
              "Inside launch. Unable to launch helper from %s with errorCode %lld", path.c_str(),
              static_cast<long long>(errorCode));
    _setState(kHelperCorrupted);
    return false;
  }
  bool initialized = _waitForInitialization(waitMs);
  _setState(kHelperRunning);
  return initialized;
}

void RemoteHelper::_prepareInitialization() {
  // The event is created once and reused by later launches; the destructor frees it.
  if (!initializationEvent) initializationEvent = KIVAUtils::EventUtils::CreateEvnt();
  // A report from an earlier launch must not end the coming wait.
  KIVAUtils::EventUtils::ResetEvnt(initializationEvent);
}

bool RemoteHelper::_waitForInitialization(int waitMs) {
  if (!initializationEvent) _prepareInitialization();
  // A result of 0 means the event was set; a timeout and an error both count as not initialized.
  bool signalled = KIVAUtils::EventUtils::WaitforEvent(initializationEvent, waitMs) == 0;
  core::log(core::kInfo, kComponent,
            "Inside _waitForInitialization: RemoteHelper:%s initialization status: %s",
            remoteHelperID.c_str(), signalled ? "true" : "false");
  return signalled;
}

void RemoteHelper::initialize() {
  // No lock: the launch that waits for this holds it.
  KIVA_Event_t event = initializationEvent;
  if (event) {
    KIVAUtils::EventUtils::SetEvnt(event);
  } else {
    core::log(core::kError, kComponent, "Inside initialize: No pending initialization");
  }
}

// Running and corrupted helpers are pinged when their interval is up, so a corrupted one can still
// answer. An on-demand helper that is merely registered is refused silently, since it need not
// have been started yet; other refusals are logged.
bool RemoteHelper::canPing() {
  RemoteHelperState current;
  {
    AutoAcquireCriticalSection lock(*accessLock);
    current = state;
    if (current == kHelperRunning || current == kHelperCorrupted) return pingParams.canPing();
  }
  if (current == kHelperRegistered && helperType == kHelperTypeOnDemand) return false;
  core::log(core::kWarn, kComponent, "Inside canPing. Can't ping %s as it is in %s state",
            remoteHelperID.c_str(), GetRemoteHelperState(current).c_str());
  return false;
}

// Counts a ping and sends it, or returns false once too many have gone unanswered. With a
// threshold of 3 and a multiplier of 1, three calls send a ping; the fourth finds 4 above 3, sends
// nothing and returns false. The count then starts again at 0 and the multiplier doubles, so the
// next failure takes seven calls.
bool RemoteHelper::ping() {
  AutoAcquireCriticalSection lock(*accessLock);
  pingParams.pingCount += 1;
  // A count of 2 or more means that the previous ping was not answered. This total survives pong,
  // because the heartbeat reports it.
  if (pingParams.pingCount >= 2) pingParams.pingMissCount += 1;
  uint64_t threshold = pingParams.backoffMultiplier * pingParams.missThreshold;
  if (pingParams.pingCount > threshold) {
    core::log(core::kError, kComponent, "Inside ping. %s ping count(%lu) crossed the threshhold(%lu)",
              remoteHelperID.c_str(), static_cast<unsigned long>(pingParams.pingCount),
              static_cast<unsigned long>(threshold));
    pingParams.pingCount = 0;
    // With a maximum of 4 the multiplier goes 1, 2, 4 and stays there until pong sets it back to
    // 1.
    if (pingParams.backoffMultiplier < pingParams.maxExponentialBackoff)
      pingParams.backoffMultiplier *= 2;
    return false;
  }
  sendMessageToApp("Ping", "", true, false);
  return true;
}

// An answer clears the run of unanswered pings and the backoff, so the next silence is judged by
// the plain threshold again.
void RemoteHelper::pong() {
  AutoAcquireCriticalSection lock(*accessLock);
  pingParams.pingCount = 0;
  pingParams.backoffMultiplier = 1;
}

bool RemoteHelper::pause() {
  AutoAcquireCriticalSection lock(*accessLock);
  return _setState(kHelperPaused);
}

// Goes back to registered without a broadcast and without touching the process or the counters.
bool RemoteHelper::reset() {
  AutoAcquireCriticalSection lock(*accessLock);
  return _setState(kHelperRegistered);
}

// Only sends the request, asynchronously; the state stays as it is and the result does not show
// that the process has ended.
bool RemoteHelper::quit() {
  AutoAcquireCriticalSection lock(*accessLock);
  sendMessageToApp("Quit", "", true, true);
  return true;
}

// Asks the command center whether the helper's end point is reachable, whatever the stored state
// says. The request is synchronous because the answer is its return value, and only the exact text
// "1" counts as yes.
bool RemoteHelper::isRunning() {
  AutoAcquireCriticalSection lock(*accessLock);
  std::string xml;
  KIVAUtils::XMLParser2 parser;
  KIVAUtils::ZDNode root = nullptr;
  if (parser.initWithXMLString("<xmlData/>") && parser.getRootNode(root)) {
    parser.addChildToNode("appID", ferroxAppID, root);
    parser.getXMLString(xml);
  }
  if (xml.empty()) {
    core::log(core::kError, kComponent, "Inside isRunning. Unable to generate XML");
    return false;
  }
  MessageObject request;
  request.targetType = "CmdCtr";
  request.message = "isEndPointAvailable";
  request.xmlData = xml;
  request.sourceID = "Core";
  request.sourceVersion = "";
  request.isAsync = false;
  return core::gateway::sendMessageToCmdCntr(request) == "1";
}

std::string RemoteHelper::sendMessage(const MessageObject& message) {
  return core::gateway::sendMessageToOtherInstances(
      message, "zqzk.core.AppletMessage", ferroxAppID, "");
}

std::string RemoteHelper::sendMessageToApp(const std::string& name, const std::string& xmlData,
                                           const bool& isAsync, const bool& mainThread) {
  MessageObject message;
  message.targetType = "ProcessExe";
  message.message = name;
  message.xmlData = xmlData;
  message.isAsync = isAsync;
  message.mainThread = mainThread;
  return sendMessage(message);
}

// Builds the XML shared by the broadcast and the direct state message: helper ID, state text and
// both lists, whose elements are present even when empty. The caller must hold the lock, since
// state and lists are read here. An empty result means failure, and both callers then send
// nothing.
std::string RemoteHelper::_stateXml(const char* caller) {
  KIVAUtils::XMLParser2 parser;
  KIVAUtils::ZDNode root = nullptr;
  if (!parser.initWithXMLString("<data/>") || !parser.getRootNode(root)) {
    core::log(core::kError, kComponent, "Inside %s | Unable to initialize data xml", caller);
    return "";
  }
  parser.addChildToNode("remoteHelperID", remoteHelperID, root);
  parser.addChildToNode("state", GetRemoteHelperState(state), root);
  const struct {
    const char* list;
    const char* entry;
    const std::vector<RemoteAppletData>* data;
  } kLists[] = {{"remoteApplets", "remoteApplet", &remoteApplets},
                {"remoteCoreExts", "remoteCoreExt", &remoteCoreExts}};
  for (const auto& group : kLists) {
    KIVAUtils::ZDNode listNode = nullptr;
    parser.addChildToNode(group.list, "", root, listNode);
    for (const RemoteAppletData& entry : *group.data) {
      KIVAUtils::ZDNode node = nullptr;
      parser.addChildToNode(group.entry, "", listNode, node);
      parser.addChildToNode("appletID", entry.appletID, node);
      parser.addChildToNode("appletVersion", entry.appletVersion, node);
      parser.addChildToNode("instanceID", entry.instanceID, node);
    }
  }
  std::string xml;
  parser.getXMLString(xml);
  if (xml.empty())
    core::log(core::kError, kComponent, "Inside %s | Unable to generate data xml", caller);
  return xml;
}

void RemoteHelper::_broadcastRemoteHelperState() {
  std::string xml = _stateXml("_broadcastRemoteHelperState");
  if (xml.empty()) return;
  MessageObject event;
  event.targetType = "**";
  event.targetID = "*";
  event.sourceID = "Core";
  event.message = "RemoteHelperStateEvent";
  event.xmlData = xml;
  event.isAsync = true;
  event.mainThread = false;
  core::gateway::sendMessageToQueue(event);
}

// The source fields of the request become the target of the event, so the requester gets the same
// message as the broadcast, addressed to it alone.
void RemoteHelper::sendStateMessage(const MessageObject& request) {
  AutoAcquireCriticalSection lock(*accessLock);
  std::string xml = _stateXml("sendStateMessage");
  if (xml.empty()) return;
  MessageObject event;
  event.targetType = "Applet";
  event.targetID = request.sourceID;
  event.targetVersion = request.sourceVersion;
  event.targetInstanceID = request.sourceInstanceID;
  event.sourceID = "Core";
  event.message = "RemoteHelperStateEvent";
  event.xmlData = xml;
  event.isAsync = true;
  event.mainThread = false;
  core::gateway::sendMessageToQueue(event);
}

void RemoteHelper::sendHeartbeatAnalytics() {
  // Asked before the lock is taken below, because isRunning takes it itself and waits for a reply.
  bool running = isRunning();
  Analytics::IngestEvent event;
  event.addEventAttribute("event.workflow", "Debug");
  event.addEventAttribute("event.subcategory", "Process Container");
  event.addEventAttribute("env.com.name", remoteHelperID.c_str());
  event.addEventAttribute("event.type", "info");
  event.addEventAttribute("event.subtype", "heartbeat");
  event.addEventAttribute("event.value", running ? "true" : "false");
  std::string xml;
  {
    AutoAcquireCriticalSection lock(*accessLock);
    event.addEventAttribute("qzd.helperState", GetRemoteHelperState(state).c_str());
    event.addEventAttribute("qzd.pingMissCountIn24Hr",
                            std::to_string(pingParams.pingMissCount).c_str());
    // Cleared as soon as it is in the event, so the next heartbeat counts only later misses. The
    // launch count is left alone, as launch still needs it for the limit.
    pingParams.pingMissCount = 0;
    event.addEventAttribute("qzd.launchCountIn24Hrs",
                            std::to_string(resilienceParams.launchCount).c_str());
    if (!event.toXMLString(xml)) xml.clear();
    if (xml.empty()) {
      core::log(core::kError, kComponent, "Inside sendHeartbeatAnalytics | Unable to generate event XML");
      return;
    }
  }
  MessageObject message;
  message.targetType = "Applet";
  message.targetID = "Analytics_CoreExt";
  message.targetVersion = "1.0";
  message.message = "zqzk.analytics.ingest.sendEvent";
  message.xmlData = xml;
  message.isAsync = true;
  core::gateway::sendMessageToQueue(message);
}

void RemoteHelper::updateParameters(const PingParams& ping, const ResilienceParams& resilience) {
  AutoAcquireCriticalSection lock(*accessLock);
  pingParams = ping;
  resilienceParams = resilience;
}

// Makes launches possible again but leaves the state alone: a corrupted helper stays so until
// launch, reset or pause changes it.
bool RemoteHelper::resetLaunchCount() {
  AutoAcquireCriticalSection lock(*accessLock);
  resilienceParams.launchCount = 0;
  return true;
}

bool RemoteHelper::isRegistered() {
  AutoAcquireCriticalSection lock(*accessLock);
  return state == kHelperRegistered;
}

RemoteHelperState RemoteHelper::getState() {
  AutoAcquireCriticalSection lock(*accessLock);
  return state;
}

PingParams RemoteHelper::getPingParams() {
  AutoAcquireCriticalSection lock(*accessLock);
  return pingParams;
}

ResilienceParams RemoteHelper::getResilienceParams() {
  AutoAcquireCriticalSection lock(*accessLock);
  return resilienceParams;
}

// Returns a copy, so the caller can walk it without the lock while the helper changes its own
// list.
std::vector<RemoteAppletData> RemoteHelper::getRemoteCoreExts() {
  AutoAcquireCriticalSection lock(*accessLock);
  return remoteCoreExts;
}

std::vector<RemoteAppletData> RemoteHelper::getRemoteApplets() {
  AutoAcquireCriticalSection lock(*accessLock);
  return remoteApplets;
}

// Takes the references out of the registry early and only once. The destructor then skips that
// step, so references registered later for the same instances are not removed when this object
// goes away.
void RemoteHelper::detach() {
  AutoAcquireCriticalSection lock(*accessLock);
  if (!detached) _unregisterAllApplets();
  detached = true;
}

// The entry joins the list even when the registry does not know the applet, and the next launch
// passes it to the program. Nothing is sent to a process that is already running.
void RemoteHelper::addRemoteApplet(const RemoteAppletData& entry) {
  AutoAcquireCriticalSection lock(*accessLock);
  remoteApplets.push_back(entry);
  Applet* applet = nullptr;
  if (AppletManager::GetInstance()->getAppletByIDandVersion(entry.appletID, entry.appletVersion,
                                                            &applet) &&
      applet)
    applet->addRemoteAppletReference(entry.instanceID, "", "", Managed, remoteHelperID);
}

// Looks only among the applets, not the core extensions, and removes the first entry with this
// instance ID. False means there was none.
bool RemoteHelper::removeRemoteApplet(const std::string& instanceID) {
  AutoAcquireCriticalSection lock(*accessLock);
  for (auto it = remoteApplets.begin(); it != remoteApplets.end(); ++it) {
    if (it->instanceID != instanceID) continue;
    Applet* applet = nullptr;
    if (AppletManager::GetInstance()->getAppletByIDandVersion(it->appletID, it->appletVersion,
                                                              &applet) &&
        applet)
      applet->removeRemoteAppletReference(instanceID);
    // The reference is removed first because the lookup above needs the entry. Erasing invalidates
    // the iterator, so the loop must end right here.
    remoteApplets.erase(it);
    return true;
  }
  return false;
}
