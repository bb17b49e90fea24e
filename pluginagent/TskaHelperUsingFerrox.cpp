/*
 * Turns install, uninstall and list commands into JSON requests for the desktop app and reports
 * the status it answers. A command clears the answer state, registers a listener, sends over the
 * bus or launches the app, waits on the event and removes the listener. The listener drops answers
 * of other sessions and stores the status before it sets the event. status_ and answerEvent_ are
 * shared between commands, so one object must run them one after another. It must be owned by a
 * shared_ptr, since the listeners hold it weakly. Double-click installs go to DoubleClickHandler
 * instead.
 */
#include "pluginagent/TskaHelperUsingFerrox.h"

#include <Poco/UUIDGenerator.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "pluginagent/DoubleClickHandler.h"
#include "pluginagent/FerroxControlWrapper.h"
#include "pluginagent/FerroxMessageWrapper.h"
#include "pluginagent/JsonValue.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace names = tska::ferroxnames;

namespace {

// Counts for a freshly launched app; one that already runs gets a single send.
constexpr int kListSendAttempts = 6;
constexpr uint32_t kAnswerDepth = 11;

std::string lowered(std::string text) {
  // std::tolower is undefined for a negative char, which a UTF-8 byte can be, hence the cast to
  // unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A quote would end the quoted text of the desktop app's command line and
// add options of the sender's choosing; control characters have no place in
// a path or a name either.
bool unsafeForCommandLine(const std::string& text) {
  // Read as unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not count as below 0x20.
  for (unsigned char c : text)
    if (c == '"' || c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string requestText(const std::string& uuid, const JsonValueMap& message) {
  JsonValueMap request;
  request["hostQrpCode"] = JsonValue("Tska");
  request["hostVersion"] = JsonValue("3.1");
  request["message"] = JsonValue(message);
  request["sessionUuid"] = JsonValue(uuid);
  request["version"] = JsonValue("v1");
  std::ostringstream out;
  JsonEncode(JsonValue(request), out);
  return out.str();
}

// With "install" and "/a.qzx" this gives --closeWindow=true --install="/a.qzx", then the session,
// source and action type. The subject is not escaped, so callers must first refuse it with
// unsafeForCommandLine.
std::string commandLineFor(const std::string& option, const std::string& subject,
                           const std::string& uuid) {
  return "--closeWindow=true --" + option + "=" + "\"" + subject + "\"" + " --sessionUuid=" + uuid +
         " --sourceId=" + "Tska" + " --" + "actionType" + "=" + "userTriggered";
}

// A member of an object; the shared empty value when absent or not an object.
const JsonValue& member(const JsonValue& value, const std::string& name) {
  // The result refers into `value`, which must therefore outlive it.
  const auto found = Find(value, name);
  return found == value.GetMap().end() ? kEmptyJSonValue : found->second;
}

JsonValue decodeAnswer(const std::string& payload) {
  JsonValue value;
  std::istringstream in(payload);
  JsonParseError error;
  // Malformed text becomes an empty object: the lookups then find no session id, and the listeners
  // drop the answer.
  if (!JsonDecode(value, in, error, kAnswerDepth, 0)) value = JsonValue(JsonValueMap{});
  return value;
}

int32_t wholeNumber(const JsonValue& value) {
  const double number = value.GetNumber();
  // Casting NaN or a number outside the int32_t range would be undefined, so these become 0. A
  // fraction is cut toward zero: -641.7 gives -641.
  if (!std::isfinite(number) || number > INT32_MAX || number < INT32_MIN) return 0;
  return static_cast<int32_t>(number);
}

// "success" is 0; any other status its error code, or -1 when it carries
// none, so a failure never reads as success.
int32_t answerStatus(const std::string& status, int32_t errorCode) {
  // The text decides: an error code that comes along with "success" is ignored.
  if (status == "success") return 0;
  return errorCode != 0 ? errorCode : -1;
}

bool desktopAppRunning() {
  auto control = tska::FerroxControlWrapper::instance();
  return control->isAppRunning(tska::kQzdFerroxControlId) ||
         control->isAppRunning(names::kDesktopAppServiceId);
}

std::vector<std::shared_ptr<ProductMetaInfo>> productsOf(const JsonValue& message) {
  std::vector<std::shared_ptr<ProductMetaInfo>> products;
  for (const JsonValue& item : member(message, "products").GetList()) {
    auto product = std::make_shared<ProductMetaInfo>();
    product->productName = member(item, "productName").GetString();
    product->productVersion = member(item, "productVersion").GetString();
    for (const JsonValue& entry : member(item, "plugins").GetList())
      product->plugins.push_back(std::make_shared<PluginByProductMetaInfo>(PluginByProductMetaInfo{
          // Filled by position in the struct's order of name, version and status. All three are
          // strings, so reordering the fields there would swap them without a compile error.
          member(entry, "name").GetString(), member(entry, "version").GetString(), member(entry, "status").GetString()}));
    products.push_back(product);
  }
  return products;
}

}  // namespace

// A wait keeps its default unless the plist holds a whole number of 0 or more for its key. A plist
// that does not load, an absent key or a negative value changes nothing, while 0 is taken as
// given.
FerroxWaits FerroxWaits::load() {
  FerroxWaits waits;
  const auto plist =
      lumora::platform::Plist::load(lumora::platform::sysPath("/private/var/db/lumora/PluginAgent.plist"));
  if (!plist) return waits;
  auto take = [&](const char* key, long& into) {
    if (const auto value = plist->getInt(key); value && *value >= 0) into = static_cast<long>(*value);
  };
  take("RunningWaitMilliseconds", waits.running);
  take("LaunchWaitMilliseconds", waits.afterLaunch);
  take("ListRetryPauseMilliseconds", waits.listRetryPause);
  return waits;
}

// Random and new for each request, which is what lets a listener tell its own answer from a late
// or foreign one.
std::string getUUIDStr() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

bool launchQZDWithParams(const std::string& arguments) {
  std::cout << "Lumora app is not running, this may take a while ..." << std::endl;
  return tska::FerroxControlWrapper::instance()->launchApp(tska::kQzdFerroxControlId, arguments);
}

// The version and session id stand at the top level of the answer, the other fields inside its
// "message". `plugin` is set even when the payload cannot be parsed, so readers need no null
// check.
PluginNotifyEvent parsePluginNotifyMessage(const std::string& payload) {
  const JsonValue answer = decodeAnswer(payload);
  const JsonValue& message = member(answer, "message");
  PluginNotifyEvent event;
  event.version = member(answer, "version").GetString();
  event.sessionId = member(answer, "sessionUuid").GetString();
  event.action = member(message, "action").GetString();
  event.status = member(message, "status").GetString();
  event.errorCode = wholeNumber(member(message, "errorCode"));
  auto plugin = std::make_shared<PluginMetaInfo>();
  plugin->pluginId = member(message, "pluginId").GetString();
  plugin->version = member(message, "versionString").GetString();
  plugin->name = member(message, "name").GetString();
  plugin->extensionType = member(message, "type").GetString() == "rpk" ? kExtensionRpk : kExtensionUnknown;
  event.plugin = plugin;
  return event;
}

// The waits are read once per object; a later change of the plist reaches only objects made after
// it.
TskaHelperUsingFerrox::TskaHelperUsingFerrox() : waits_(FerroxWaits::load()) {}

void TskaHelperUsingFerrox::resetAnswer() {
  // An auto-reset event falls back only when a wait takes it. One set between a timeout and the
  // listener's removal would otherwise end the next command's wait at once.
  answerEvent_.reset();
  status_ = 0;
}

int32_t TskaHelperUsingFerrox::notifyRequest(const std::string& uuid, const std::string& request,
                                             const std::string& commandLine) {
  auto bus = tska::FerroxMessageWrapper::instance();
  resetAnswer();
  std::weak_ptr<TskaHelperUsingFerrox> weak = shared_from_this();
  // Registered before the request goes out, so that a quick answer is not missed. The weak pointer
  // keeps the bus from holding the object alive, and a callback after its end does nothing.
  bus->AddListener(names::kNotifyType, [weak, uuid](const std::string& payload) {
    const auto self = weak.lock();
    if (!self) return;
    const PluginNotifyEvent event = parsePluginNotifyMessage(payload);
    if (event.sessionId != uuid) return;
    // The status must be stored before the event is set, because the waiting thread reads it as
    // soon as it wakes.
    self->status_ = answerStatus(event.status, event.errorCode);
    self->answerEvent_.set();
  });
  long wait = waits_.running;
  bool delivered = false;
  if (desktopAppRunning()) {
    delivered = bus->sendMessage(names::kPluginServiceId, "", names::kRequestType, request);
  } else {
    // The command line carries the whole request, so nothing is sent over the bus here. The wait
    // then has to cover the app's start too: by default 300000 ms instead of 180000.
    delivered = launchQZDWithParams(commandLine);
    wait = waits_.afterLaunch;
  }
  if (!delivered) {
    bus->RemoveListener(names::kNotifyType);
    return kFerroxNotDelivered;
  }
  const bool answered = answerEvent_.tryWait(wait);
  bus->RemoveListener(names::kNotifyType);
  // After a timeout status_ can still be the 0 of the reset, which would read as success, so it
  // counts only when the event was set.
  return answered ? status_ : kFerroxNoAnswer;
}

int32_t TskaHelperUsingFerrox::invokeInstallAPI(const std::string& packagePath) {
  int32_t status = tsk::utils::PluginUtils::validatePluginFilePath(lowered(packagePath));
  // A path that the first check refused keeps its own code. A quote or control character in an
  // accepted one, as in a" --x=".qzx, turns the status into kTskBadPackagePath before anything is
  // sent.
  if (status >= 0 && unsafeForCommandLine(packagePath)) status = kTskBadPackagePath;
  if (status < 0) {
    std::cout << "Failed to install, status = " << status << "!" << std::endl;
    return status;
  }
  const std::string uuid = getUUIDStr();
  const JsonValueMap message = {{"action", JsonValue("install")},
                                {"actionType", JsonValue("userTriggered")},
                                {"path", JsonValue(packagePath)}};
  // One uuid goes into both forms of the request, so the listener recognises the answer whichever
  // way notifyRequest delivers it.
  status = notifyRequest(uuid, requestText(uuid, message), commandLineFor("install", packagePath, uuid));
  if (status < 0)
    std::cout << "Failed to install, status = " << status << "!" << std::endl;
  else
    std::cout << "Installation Successful for extension with file path = " << packagePath << std::endl;
  return status;
}

int32_t TskaHelperUsingFerrox::invokeUninstallAPI(const std::string& extensionName) {
  int32_t status = 0;
  if (unsafeForCommandLine(extensionName)) {
    // The name is not sent; the status falls through to the failure line below.
    status = kTskBadPackagePath;
  } else {
    const std::string uuid = getUUIDStr();
    // Only a name is given here, so the type goes out as "unknown".
    const JsonValueMap plugin = {{"name", JsonValue(extensionName)}, {"type", JsonValue("unknown")}};
    const JsonValueMap message = {{"action", JsonValue("uninstall")},
                                  {"actionType", JsonValue("userTriggered")},
                                  {"plugins", JsonValue(JsonValueList{JsonValue(plugin)})}};
    status = notifyRequest(uuid, requestText(uuid, message),
                           commandLineFor("uninstall", extensionName, uuid));
    // An undelivered removal returns without a line of its own, whereas an install prints its
    // failure in that case too.
    if (status == kFerroxNotDelivered) return status;
  }
  if (status < 0)
    std::cout << "Failed to remove " << extensionName << ", status = " << status << std::endl;
  else
    std::cout << "Removal Successful" << std::endl;
  return status;
}

PluginListResult TskaHelperUsingFerrox::getPluginListEvent(const std::string& product) {
  PluginListResult result{0, {}};
  auto bus = tska::FerroxMessageWrapper::instance();
  resetAnswer();
  const std::string uuid = getUUIDStr();
  std::weak_ptr<TskaHelperUsingFerrox> weak = shared_from_this();
  // Points into the local `result`, so the paths below must all pass RemoveListener before the
  // return.
  auto* products = &result.second;
  bus->AddListener(names::kListType, [weak, uuid, products](const std::string& payload) {
    const auto self = weak.lock();
    if (!self) return;
    const JsonValue answer = decodeAnswer(payload);
    if (member(answer, "sessionUuid").GetString() != uuid) return;
    const JsonValue& message = member(answer, "message");
    self->status_ = answerStatus(member(message, "status").GetString(), wholeNumber(member(message, "errorCode")));
    *products = productsOf(message);
    self->answerEvent_.set();
  });
  const JsonValueMap message = {{"action", JsonValue("listByProduct")},
                                {"actionType", JsonValue("userTriggered")},
                                {"product", JsonValue(product)}};
  const std::string request = requestText(uuid, message);
  bool delivered = false;
  if (desktopAppRunning()) {
    // A running app gets one send, with no retry.
    delivered = bus->sendMessage(names::kPluginServiceId, "", names::kRequestType, request);
  } else if (launchQZDWithParams("--closeWindow=true")) {
    for (int attempt = 0; attempt < kListSendAttempts && !delivered; ++attempt) {
      // The first send goes out at once and the pauses fall between attempts: with six attempts
      // and the default 10000 ms, five pauses add up to 50 seconds.
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waits_.listRetryPause));
      delivered = bus->sendMessage(names::kPluginServiceId, "", names::kRequestType, request);
    }
  }
  if (!delivered) {
    // The answer is not waited for when nothing was delivered.
    result.first = kFerroxNotDelivered;
  } else if (!answerEvent_.tryWait(waits_.running)) {
    result.first = kFerroxNoAnswer;
  } else {
    result.first = status_;
  }
  // After this no callback can touch the vector.
  bus->RemoveListener(names::kListType);
  return result;
}

int32_t TskaHelperUsingFerrox::invokeListAPI(const std::string& product) {
  const PluginListResult result = getPluginListEvent(product);
  // Both are handed to the library, which lists instead: no failure to print.
  if (result.first == kFerroxListRefused || result.first == kFerroxNotDelivered) return result.first;
  // A timeout, -642, ends here as a printed failure.
  if (result.first < 0) {
    std::cout << "Request failed with status = " << result.first << std::endl;
    return result.first;
  }
  Tsk::TskaListResponseHelper::displayListCommandResponse(product, result);
  return result.first;
}

int32_t TskaHelperUsingFerrox::invokeDoubleClickInstallAPI(const std::string& packagePath) {
  return tska::DoubleClickHandler::handleRequest(packagePath) ? 0 : -1;
}

namespace Tsk {

void TskaListResponseHelper::displayListCommandResponse(const std::string& product,
                                                        const PluginListResult& result) {
  std::ostream& out = std::cout;
  if (result.first < 0) {
    out << "Failed to get extensions list for product " << product << ", status = " << result.first
        << std::endl;
    return;
  }
  for (const auto& item : result.second) {
    std::string heading = item->productName;
    if (!item->productVersion.empty()) heading += " (ver " + item->productVersion + ")";
    // A count of 0 takes the singular as well: "0 extension installed for".
    out << item->plugins.size() << (item->plugins.size() <= 1 ? " extension " : " extensions ")
        << "installed for " << heading << "\n";
    out << std::setw(7) << "Status" << std::setw(38) << "Extension Name" << std::setw(32) << "Version"
        << "\n";
    out << "=========  =======================================================  ==========\n";
    for (const auto& plugin : item->plugins) {
      std::string name = plugin->name;
      // A cut name is 48 + 3 = 51 characters, exactly the width set on the next line; one of up to
      // 50 stays whole and keeps at least one space after it.
      if (name.size() > 50) name = name.substr(0, 48) + "...";
      name.resize(51, ' ');
      // setw pads on the left and does not cut: "installed" has nine characters and overruns its
      // 8, while the 51 of the name get four spaces in front.
      out << std::setw(8) << plugin->status << std::setw(55) << name << std::setw(15)
          << plugin->version << "\n";
    }
    out << "\n";
  }
  out.flush();
}

}  // namespace Tsk
