/*
 * Answers plug-in requests from a message bus by installing, removing or listing plug-ins in the
 * user's store, and records the requests and deep links it receives. A request arrives in
 * onPluginRequest, is handed to install, uninstall or list, and goes back to its sender as JSON; a
 * command line can start the same install or uninstall without a request. The scenario property
 * list can change the status, error code, timing or presence of an answer, but not the work done
 * on the store. runPluginService takes the end points before it does any work and holds them until
 * it returns.
 */
#include "standins/programs/desktopapp/PluginService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "standins/libraries/ferrox/FerroxBus.h"
#include "standins/libraries/tsk/PluginStore.h"

namespace lumora::standins::desktopapp {
namespace {

namespace bus = lumora::standins::ferrox;
namespace store = lumora::standins::pluginstore;

constexpr const char* kVersion = "1.0";
constexpr const char* kRequestType = "ferrox.SuiteMessage.tsk.plugin.request";
constexpr const char* kNotifyType = "ferrox.SuiteMessage.tskc.plugin.notify";
constexpr const char* kListType = "ferrox.SuiteMessage.tska.plugin.list";
constexpr const char* kDeepLinkType = "ferrox.SuiteMessage.zqzk.app.deepLink.request";

// The file is loaded anew on each call, so a scenario edited while the process serves applies from
// the next answer on. An unset or empty variable means no scenario.
std::optional<platform::Plist> scenario() {
  const char* file = std::getenv("LUMORA_DESKTOPAPP_SCENARIO");
  if (!file || !*file) return std::nullopt;
  return platform::Plist::load(file);
}

// The scenario holds one dictionary per action, keyed by the action's name as used on the bus,
// such as "install" or "listByProduct".
std::optional<platform::Plist> scenarioFor(const std::string& action) {
  if (const auto plist = scenario()) return plist->getDict(action);
  return std::nullopt;
}

// One line appended to <root>/private/var/db/lumora/DesktopApp/<file>.
void record(const std::string& file, const std::string& line) {
  const std::string folder = platform::sysPath("/private/var/db/lumora/DesktopApp");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 01777);
  // O_APPEND puts each write at the current end of the file, so processes sharing it do not
  // overwrite each other. O_NOFOLLOW makes the open fail if the last path component is a symbolic
  // link, and the line is then dropped.
  const int fd = ::open((folder + "/" + file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  // The line and its newline are joined to go out in one write, which keeps them together when
  // others append too.
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void member(Writer& writer, const char* name, const std::string& value) {
  writer.Key(name);
  writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

struct Outcome {
  std::string status;
  int errorCode = 0;
};

// The scenario's status and error code win over what the work gave.
Outcome outcomeOf(int result, const std::optional<platform::Plist>& entry) {
  // The two fields are overridden separately. A store result of 5 gives "failed" and 5; a scenario
  // with only Status "success" turns that into "success" with error code 5 still in place.
  Outcome outcome{result == store::kOk ? "success" : "failed", result == store::kOk ? 0 : result};
  if (entry) {
    if (const auto status = entry->getString("Status")) outcome.status = *status;
    if (const auto code = entry->getInt("ErrorCode")) outcome.errorCode = static_cast<int>(*code);
  }
  return outcome;
}

// Opens the answer and its "message" object; the caller closes both.
void startAnswer(Writer& writer, const std::string& session, const std::string& action,
                 const Outcome& outcome) {
  // Two objects are left open, so a caller adds its own members to "message" and then calls
  // EndObject twice, once for "message" and once for the outer object.
  writer.StartObject();
  member(writer, "version", "v1");
  member(writer, "sessionUuid", session);
  writer.Key("message");
  writer.StartObject();
  member(writer, "action", action);
  member(writer, "status", outcome.status);
}

std::string notifyText(const std::string& session, const std::string& action, const Outcome& outcome,
                       const store::Plugin& plugin, const std::string& type, const std::string& path,
                       bool withErrorCode) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  startAnswer(writer, session, action, outcome);
  // The error code can be left out entirely, which is not the same to a reader as a code of 0.
  if (withErrorCode) {
    writer.Key("errorCode");
    writer.Int(outcome.errorCode);
  }
  // The store's plug-in name serves both as the id and as the name.
  member(writer, "pluginId", plugin.name);
  member(writer, "versionString", plugin.version);
  member(writer, "name", plugin.name);
  member(writer, "type", type);
  // An uninstall has no path, so the member is absent there rather than empty.
  if (!path.empty()) member(writer, "path", path);
  writer.EndObject();
  writer.EndObject();
  return buffer.GetString();
}

// Gives the text after the last dot in lower case, so "/tmp/Tool.ZIP" yields "zip"; without a dot
// the result is empty. The cast to unsigned char is needed because tolower is undefined for
// negative values.
std::string extensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  std::string type = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

// Waits as the scenario says; false when the answer is to stay silent.
bool beforeAnswer(const std::optional<platform::Plist>& entry) {
  if (!entry) return true;
  // The delay comes before the Silent check, so a silent entry still holds up the calling thread
  // for that time.
  if (const auto delay = entry->getInt("DelayMilliseconds"); delay && *delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
  return !entry->getBool("Silent").value_or(false);
}

void send(const bus::Address& from, const bus::Address& to, const char* type, const std::string& payload) {
  bus::sendPacket({type, from, to, payload});
}

void sendNotify(const bus::Address& to, const std::string& session, const std::string& action,
                int result, const store::Plugin& plugin, const std::string& type,
                const std::string& path) {
  // Looked up after the store work is done, so a scenario that reports failure or stays silent
  // does not undo or prevent the change in the store.
  const auto entry = scenarioFor(action);
  const Outcome outcome = outcomeOf(result, entry);
  const bool withErrorCode = !(entry && entry->getBool("OmitErrorCode").value_or(false));
  const bus::Address from{"QZH_TSK", kVersion};
  // A notify of another session first: the agent must keep waiting.
  if (entry && entry->getBool("OtherSessionFirst").value_or(false))
    send(from, to, kNotifyType,
         notifyText(session + "-other", action, {"failed", -77}, plugin, type, path, true));
  // Delay and Silent affect only the real answer; the notify for the other session has already
  // gone out by now.
  if (!beforeAnswer(entry)) return;
  send(from, to, kNotifyType, notifyText(session, action, outcome, plugin, type, path, withErrorCode));
}

void install(const bus::Address& to, const std::string& session, const std::string& path) {
  store::Plugin plugin;
  std::string error;
  // The library fills in the plug-in, whose name and version go into the answer. The type in the
  // answer comes from the extension of the path, not from the store.
  const int result = store::install(store::userStore(), path, plugin, error);
  sendNotify(to, session, "install", result, plugin, extensionOf(path), path);
}

void uninstall(const bus::Address& to, const std::string& session, const std::string& name) {
  const int result = store::uninstall(store::userStore(), name);
  // Only the name is known here, so the version goes out as an empty string and the type as
  // "unknown".
  store::Plugin plugin{name, "", ""};
  sendNotify(to, session, "uninstall", result, plugin, "unknown", "");
}

void list(const bus::Address& to, const std::string& session, const std::string& product) {
  const auto entry = scenarioFor("listByProduct");
  const std::vector<store::Plugin> plugins = store::list(store::userStore(), product);
  // The map groups the plug-ins by product and sorts the groups by name, which keeps the order of
  // products stable between answers. With no plug-ins the "products" array is present but empty.
  std::map<std::string, std::vector<store::Plugin>> byProduct;
  for (const store::Plugin& plugin : plugins) byProduct[plugin.product].push_back(plugin);
  // Listing reports no failure of its own, so a status other than "success" can come only from the
  // scenario.
  const Outcome outcome = outcomeOf(store::kOk, entry);
  const std::optional<platform::Plist> versions = entry ? entry->getDict("ProductVersions") : std::nullopt;
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  startAnswer(writer, session, "listByProduct", outcome);
  writer.Key("errorCode");
  writer.Int(outcome.errorCode);
  writer.Key("products");
  writer.StartArray();
  for (const auto& [name, items] : byProduct) {
    writer.StartObject();
    member(writer, "productName", name);
    // The store supplies no product version here; it comes from the scenario's ProductVersions,
    // keyed by product name, and is empty when not given there.
    member(writer, "productVersion", versions ? versions->getString(name).value_or("") : "");
    writer.Key("plugins");
    writer.StartArray();
    for (const store::Plugin& plugin : items) {
      writer.StartObject();
      member(writer, "name", plugin.name);
      member(writer, "version", plugin.version);
      member(writer, "status", "installed");
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  writer.EndObject();
  // The whole answer is built before the wait, so it shows the store as it was before the delay.
  if (!beforeAnswer(entry)) return;
  send({"QZH_TSK", kVersion}, to, kListType, buffer.GetString());
}

// A missing member, a member that is not a string and a value that is not an object all give an
// empty string, so callers need no checks of their own.
std::string text(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return "";
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsString() ? found->value.GetString() : "";
}

void onPluginRequest(const bus::Packet& packet) {
  if (packet.type != kRequestType) return;
  // Recorded before parsing, so a malformed request of the right type still leaves a line.
  record("Requests", packet.destination.appId + "|" + packet.source.name() + "|" + packet.payload);
  rapidjson::Document request;
  request.Parse<rapidjson::kParseIterativeFlag>(packet.payload.c_str());  // no recursion per level
  // A sender without an app id cannot be answered, so its request is dropped before it can touch
  // the store.
  if (request.HasParseError() || !request.IsObject() || packet.source.appId.empty()) return;
  const auto message = request.FindMember("message");
  if (message == request.MemberEnd() || !message->value.IsObject()) return;
  const std::string action = text(message->value, "action");
  const std::string session = text(request, "sessionUuid");
  if (action == "install") {
    install(packet.source, session, text(message->value, "path"));
  } else if (action == "uninstall") {
    // Only the first element of the array is handled, and a missing or empty array gets no answer.
    const auto plugins = message->value.FindMember("plugins");
    if (plugins != message->value.MemberEnd() && plugins->value.IsArray() && !plugins->value.Empty())
      uninstall(packet.source, session, text(plugins->value[0], "name"));
  } else if (action == "listByProduct") {
    list(packet.source, session, text(message->value, "product"));
  }
}

void onDeepLink(const bus::Packet& packet) {
  if (packet.type != kDeepLinkType) return;
  pugi::xml_document document;
  if (!document.load_string(packet.payload.c_str())) return;
  const pugi::xml_node data = document.child("data");
  // child_value gives an empty string for a missing element, so a document without "data" is
  // recorded as "message||". The first field tells these lines from the "launch" ones written at
  // start.
  record("DeepLinks", std::string("message|") + data.child_value("workflow") + "|" +
                          data.child_value("routePath"));
}

// The first matching argument wins. With the name "install" the prefix is "--install=", so
// "--install=/tmp/a.zip" gives "/tmp/a.zip". The flag is set on a match but not cleared otherwise,
// so callers start it at false; it tells an empty value from a missing option.
std::string optionValue(int argc, char** argv, const std::string& name, bool& present) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, prefix.size(), prefix) == 0) {
      present = true;
      return arg.substr(prefix.size());
    }
  }
  return "";
}

// The first reachable end point of the app id, waiting a little for it.
std::optional<bus::Address> endPointOf(const std::string& appId) {
  // The do loop looks at least once, then every 50 milliseconds for about five seconds, which
  // gives a starting process time to register its end point.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    for (const bus::Address& address : bus::reachableEndPoints())
      if (address.appId == appId) return address;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

}  // namespace

int runPluginService(int argc, char** argv) {
  bool installing = false, removing = false, closing = false, routing = false, any = false;
  const std::string path = optionValue(argc, argv, "install", installing);
  const std::string name = optionValue(argc, argv, "uninstall", removing);
  optionValue(argc, argv, "closeWindow", closing);
  const std::string workflow = optionValue(argc, argv, "workflow", routing);
  routing = routing && workflow == "routeToPath";  // other workflows are the launcher's hand-off
  // The presence of these two options does not matter on its own, so both share a flag that is not
  // read afterwards.
  const std::string session = optionValue(argc, argv, "sessionUuid", any);
  const std::string source = optionValue(argc, argv, "sourceId", any);
  const auto plist = scenario();
  const int64_t serve = plist ? plist->getInt("ServeMilliseconds").value_or(0) : 0;
  // Without a recognized option or a positive serving time the process ends here, before it takes
  // an end point.
  if (!installing && !removing && !closing && !routing && serve <= 0) return 0;
  if (routing) {
    bool present = false;
    record("DeepLinks", "launch|" + workflow + "|" + optionValue(argc, argv, "routePath", present));
  }
  int32_t error = 0;
  std::vector<std::unique_ptr<bus::Registration>> held;
  // This end point ignores what it receives; it is there to be seen as reachable.
  held.push_back(bus::Registration::take({"KQZK", kVersion}, [](const bus::Packet&) {}, error));
  held.push_back(bus::Registration::take({"QZH_TSK", kVersion}, onPluginRequest, error));
  held.push_back(bus::Registration::take({"ZDCS", kVersion}, onDeepLink, error));
  // All three registrations must succeed. On failure the vector's destructor drops those already
  // taken.
  for (const auto& registration : held)
    if (!registration) return 1;
  if (installing || removing) {
    // The store is changed only once the requester's end point is found; after a timeout nothing
    // is installed or removed. If both options are given, install wins.
    if (const auto to = endPointOf(source)) {
      if (installing) install(*to, session, path);
      else uninstall(*to, session, name);
    }
  }
  // Serves until the time is up or the bus folder goes (its root removed).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(serve);
  // The time counts from the end of the command-line work. With a serving time of 0 the loop ends
  // at once, so a plain install or uninstall launch answers and exits.
  while (std::chrono::steady_clock::now() < deadline && held.front()->live())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

}  // namespace lumora::standins::desktopapp
