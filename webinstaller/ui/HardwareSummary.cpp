#include <json/json.h>

#include <exception>

#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/OSUtils.h"
#include "webinstaller/ui/HardwareUtils.h"
#include "webinstaller/ui/JsonText.h"

namespace KIVAUtils {
namespace HardwareUtils {
namespace {

constexpr const char* kComponent = "HardwareUtils";

Json::Value operatingSystem(void* logger) {
  Json::Value os(Json::objectValue);
  os["type"] = "mac";
  OSUtils::OSVersion version;
  if (OSUtils::GetCurrentOSVersion(version)) {
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched current OS version");
    std::string text;
    if (OSUtils::GetOSVersionStringFromOSVersion(version, text) && !text.empty())
      os["version"] = text;
    else
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. GetOSVersionStringFromOSVersion API Failed");
    std::string name;
    if (OSUtils::GetCurrentOSName(version, name) && !name.empty())
      os["name"] = name;
    else
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. GetCurrentOSName API Failed");
  } else {
    UtilLog(logger, kiva::ERROR, kComponent,
            "In HardwareUtils::FetchHardwareSummary. GetCurrentOSVersion API Failed");
  }
  OSUtils::OSBitness bitness;
  if (OSUtils::GetCurrentOSBitness(bitness)) {
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched OS bitness");
    os["architecture"] = std::to_string(static_cast<int>(bitness));
  } else {
    UtilLog(logger, kiva::ERROR, kComponent,
            "In HardwareUtils::FetchHardwareSummary. GetCurrentOSBitness API Failed");
  }
  OSUtils::OSArchitecture architecture;
  if (OSUtils::GetCurrentOSArchitecture(architecture)) {
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched OS Architecture");
    // A value outside the table ends the measurement (out_of_range).
    os["osArch"] = OSUtils::OSArchitectureNames().at(architecture);
  } else {
    UtilLog(logger, kiva::ERROR, kComponent,
            "In HardwareUtils::FetchHardwareSummary. GetCurrentOSArchitecture API Failed");
  }
  return os;
}

}  // namespace

std::string hardwareSummaryFolder() {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, folder) ||
      !FileUtils::AppendPath(folder, "Lumora") || !FileUtils::AppendPath(folder, "ZQZ"))
    return std::string();
  return folder;
}

bool FetchHardwareSummary(std::string& summary, void* logger) {
  UtilLog(logger, kiva::INFO, kComponent, "Inside HardwareUtils::FetchHardwareSummary");
  try {
    const std::string folder = hardwareSummaryFolder();
    std::string marker = folder;
    if (!folder.empty() && FileUtils::AppendPath(marker, "HWCheckMarker.trace") &&
        FileUtils::PathExists(marker)) {
      UtilLog(logger, kiva::INFO, "checkHardwareRequirements", "Loading local file HWCheckMarker.trace...");
      std::string content;
      if (FileUtils::LoadContentOfFileAtPath(marker, content, logger)) {
        summary = content;
        return true;
      }
    }

    Json::Value root(Json::objectValue);
    root["os"] = operatingSystem(logger);
    summary = webinstaller::compactJsonLine(root);

    bool isDirectory = false;
    if (folder.empty() ||
        (!FileUtils::PathExists(folder, isDirectory) && !FileUtils::CreateDirectoryAtPath(folder, true, logger))) {
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. Failed to create directory at path %s", folder.c_str());
      return true;
    }
    std::string file = folder;
    FileUtils::AppendPath(file, "hardwareConfig.json");
    if (!FileUtils::CreateFileWithContentAtPath(file, summary, logger, true))
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. CreateFileWithContentAtPath API Failed");
    return true;
  } catch (const std::exception&) {
    UtilLog(logger, kiva::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary. Exception in fetching summary.");
    return false;
  }
}

}  // namespace HardwareUtils
}  // namespace KIVAUtils
