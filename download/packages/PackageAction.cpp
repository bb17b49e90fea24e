/*
 * Builds actions from their XML text and carries out the extract action; a folder copy with
 * retries stands beside them. ActionFactory::create checks the name, makes the action and calls
 * initialize, so an action it returns has a sequence number other than zero. ExtractAction does no
 * unpacking itself: execute calls back into the asset's own extract method and passes on its
 * result.
 */
#include "download/packages/PackageAction.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "download/packages/LoggerBridge.h"
#include "download/packages/PackageAsset.h"
#include "utility/XMLParser1.h"

namespace fs = std::filesystem;

namespace zarvo::PackageDownloadManager {
namespace {
const char kAction[] = "Action";
}  // namespace

ActionBase::ActionBase(ActionType type) : actionType_(type) {}
ActionBase::~ActionBase() = default;

int64_t ActionBase::getExitCode() { return exitCode_; }
uint32_t ActionBase::getSequenceNumber() { return sequenceNumber_; }

bool ActionBase::initialize(const std::string& actionXML) {
  KIVAUtils::XMLParser1 xml;
  if (!xml.initWithXMLString(actionXML)) {
    pdmWarn(kAction, "Could not initialize the action xml");
    return false;
  }
  std::string text;
  if (!xml.stringValueForXQuery("//action/sequence_no", text)) {
    pdmWarn(kAction, "Sequence number could not be determined for action");
    return false;
  }
  // Text such as "12abc" gives 12; text without a leading number gives 0, which is refused below.
  sequenceNumber_ = static_cast<uint32_t>(leadingNumber(text));
  if (sequenceNumber_ == 0) {
    pdmWarn(kAction, "Invalid sequence number specified for action");
    return false;
  }
  int count = 0;
  KIVAUtils::ZDNodeList list = xml.getNodeListForXQuery("//action/action_data/data", &count);
  // A null list skips the loop, so an action without data entries is still valid.
  for (int i = 0; list && i < count; ++i) {
    const std::map<std::string, std::string> children =
        xml.getMapFromNode(xml.getNodeAtIndexFromNodeList(list, i));
    const auto key = children.find("key");
    if (key == children.end()) continue;
    const auto value = children.find("value");
    // actionData_ is a multimap, so entries that repeat a key are all kept. An entry without a
    // value is stored with an empty one, while an entry without a key is skipped above.
    actionData_.emplace(key->second, value == children.end() ? std::string() : value->second);
  }
  return true;
}

ExtractAction::ExtractAction() : ActionBase(ACTION_TYPE_EXTRACT) {}
ExtractAction::~ExtractAction() = default;

int32_t ExtractAction::execute(AssetBase* asset) {
  // A binary asset or a null pointer fails this cast, so an extract action on either reports
  // failure.
  auto* compressed = dynamic_cast<CompressedAssetBase*>(asset);
  if (!compressed) return 2;
  const int32_t result = compressed->extract();
  if (result == 2) return 2;
  if (result == 1) return 1;
  return 0;
}

std::unique_ptr<ActionBase> ActionFactory::create(const std::string& actionXML) {
  try {
    KIVAUtils::XMLParser1 xml;
    std::string name;
    std::string type;
    if (!xml.initWithXMLString(actionXML) || !xml.stringValueForXQuery("//action/name", name))
      return nullptr;
    xml.stringValueForXQuery("//action/type", type);  // read, not interpreted
    if (name != "extract") {
      pdmError("", "The action name %s does not correspond to any action type", name.c_str());
      return nullptr;
    }
    auto action = std::make_unique<ExtractAction>();
    if (!action->initialize(actionXML)) {
      pdmWarn("", "The action initialization failed");
      return nullptr;
    }
    return action;
  } catch (const std::exception&) {
    // A standard exception gives the same null as a refused action, so callers have one failure
    // case to handle.
    return nullptr;
  }
}

bool UtilCopySourceFolderToDestinationFolder(const std::string& source,
                                             const std::string& destination, bool keepExisting) {
  std::error_code ec;
  // symlink_status does not follow links, so a source that is itself a link to a folder is
  // refused.
  if (source.empty() || destination.empty() || !fs::is_directory(fs::symlink_status(source, ec)))
    return false;
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ec.clear();
    const fs::file_status existing = fs::symlink_status(destination, ec);
    if (fs::is_directory(existing) && keepExisting) return false;
    // The destination is the caller's folder (the request's operation folder):
    // what it holds already stays, the image's contents are added to it.
    ec.clear();
    fs::create_directories(destination, ec);
    if (!ec) {
      // overwrite_existing lets a later attempt go over the regular files that a failed one has
      // already copied.
      fs::copy(source, destination,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                   fs::copy_options::overwrite_existing,
               ec);
    }
    if (!ec) return true;
    pdmError(kAction, "Failed to copy assests from:%s to:%s with error:%s", source.c_str(),
             destination.c_str(), ec.message().c_str());
    // The pause also follows the fourth failure, so a copy that fails throughout spends at least
    // 400 ms here.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace zarvo::PackageDownloadManager
