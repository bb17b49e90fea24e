/*
 * Works out the minimum system version, from XML or from a built-in default, and compares the
 * running macOS version with it. The XML holds the numbers twice: os_version feeds the comparison,
 * while os_version_msg feeds only the text shown to the user, so the two may differ. initialize
 * fills both and has to succeed before systemCheckPass or getOSName means anything;
 * isZqzkSupported needs neither. A missing element is logged and ends the reading with false.
 */
#include "launcher/utilities/SystemCheck.h"

#include <cstdio>
#include <cstdlib>

#include "utility/OSUtils.h"
#include "utility/XMLParser2.h"

namespace {

const char* const kCaller = "SystemCheck";
const char* const kOSVersion = "//SystemCheck/checks/os_version";
const char* const kOSVersionMsg = "//SystemCheck/checks/os_version_msg";
const char* const kOSVersionZqzk = "//SystemCheck/checks/os_version_zqzk";

// Three longs of at most 20 characters, two dots and the terminator need 63 bytes, so the 96-byte
// buffer never cuts the text short.
std::string versionText(long major, long minor, long servicePack) {
  char text[96];
  std::snprintf(text, sizeof text, "%ld.%ld.%ld", major, minor, servicePack);
  return text;
}

bool parse(KIVAUtils::XMLParser2& xml, const std::string& source, bool isPath) {
  return isPath ? xml.initWithXMLPath(source) : xml.initWithXMLString(source);
}

}  // namespace

SystemCheck::SystemCheck()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "Download", "QBT", "SystemCheck")) {}

SystemCheck::~SystemCheck() = default;

// Reading stops at the first missing element and keeps what was stored up to then.
// requiredVersion_ is set before os_version_msg is looked at, so a failure there leaves the new
// number beside the previous requiredVersionText_.
bool SystemCheck::initialize(const std::string& source, bool isPath, bool useDefault) {
  if (useDefault) {
    // The packed form of the text below: 10 * 10000 + 9 * 100 + 0. Neither is derived from the
    // other, so a new default has to change both.
    requiredVersion_ = 100900;
    requiredVersionText_ = versionText(10, 9, 0);
    return true;
  }
  KIVAUtils::XMLParser2 xml(nullptr);
  if (!parse(xml, source, isPath)) {
    logger_->log(40, kCaller, "", "Could not initialize the system check information file");
    return false;
  }
  if (!xml.nodeExistsXQuery(kOSVersion)) {
    logger_->log(40, kCaller, "", "%s tag not specified in the system check information file",
                 kOSVersion);
    return false;
  }
  const std::string base = kOSVersion;
  // Each row ties a child element to the member that receives its text and to the message logged
  // when it is absent, so one loop can read them in order.
  const struct {
    const char* child;
    std::string* field;
    const char* missing;
  } parts[] = {
      {"/major", &major_, "Major Version not specified in os_version tag"},
      {"/minor", &minor_, "Minor Version not specified in os_version tag"},
      {"/service_pack", &servicePack_, "Service Pack Version not specified in os_version tag"},
  };
  for (const auto& part : parts) {
    if (!xml.stringValueForXQuery(base + part.child, *part.field)) {
      logger_->warn(kCaller, "%s", part.missing);
      return false;
    }
  }
  // Packs the parts into one number so that a plain >= orders versions: 10.12.6 becomes 100000 +
  // 1200 + 6 = 101206, and 11.0.0 becomes 110000. The order holds only while minor and service
  // pack stay below 100, since 10.100.0 would also give 110000. atol yields 0 for text that does
  // not begin with a number.
  requiredVersion_ = std::atol(major_.c_str()) * 10000 + std::atol(minor_.c_str()) * 100 +
                     std::atol(servicePack_.c_str());

  if (!xml.nodeExistsXQuery(kOSVersionMsg)) {
    logger_->log(40, kCaller, "", "%s tag not specified in the system check information file",
                 kOSVersionMsg);
    return false;
  }
  const std::string msg = kOSVersionMsg;
  // Locals rather than the members, so the numbers for display do not overwrite the ones the
  // comparison was built from.
  std::string major, minor, servicePack;
  if (!xml.stringValueForXQuery(msg + "/major", major)) {
    logger_->log(40, kCaller, "", "Major Version not specified in os_version_msg tag");
    return false;
  }
  if (!xml.stringValueForXQuery(msg + "/minor", minor)) {
    logger_->log(40, kCaller, "", "Minor Version not specified in os_version_msg tag");
    return false;
  }
  if (!xml.stringValueForXQuery(msg + "/service_pack", servicePack)) {
    logger_->log(40, kCaller, "", "Service Pack Version not specified in os_version_msg tag");
    return false;
  }
  // Going through atol normalises the parts, so "09" in the file is shown as 9.
  requiredVersionText_ = versionText(std::atol(major.c_str()), std::atol(minor.c_str()),
                                     std::atol(servicePack.c_str()));
  return true;
}

bool SystemCheck::initializeZQZK(const std::string& source, bool isPath, bool useDefault) {
  initialize(source, isPath, useDefault);
  if (useDefault) return true;
  KIVAUtils::XMLParser2 xml(nullptr);
  if (!parse(xml, source, isPath)) {
    logger_->log(40, kCaller, "", "Could not initialize the system check information file");
    return false;
  }
  if (!xml.nodeExistsXQuery(kOSVersionZqzk)) {
    logger_->log(40, kCaller, "", "%s tag not specified in the system check information file",
                 kOSVersionZqzk);
    return false;
  }
  const std::string base = kOSVersionZqzk;
  // servicePack_ is the same member that initialize fills, and it is overwritten here. The
  // comparison is not affected, because requiredVersion_ was computed from it earlier.
  const struct {
    const char* child;
    std::string* field;
    const char* missing;
  } parts[] = {
      {"/majorzqzk", &zqzkMajor_, "Major Version not specified in os_version_zqzk tag"},
      {"/minorzqzk", &zqzkMinor_, "Minor Version not specified in os_version_zqzk tag"},
      {"/service_pack_zqzk", &servicePack_,
       "Service Pack Version not specified in os_version_zqzk tag"},
  };
  for (const auto& part : parts) {
    if (!xml.stringValueForXQuery(base + part.child, *part.field)) {
      logger_->warn(kCaller, "%s", part.missing);
      return false;
    }
  }
  return true;
}

// Depends on an earlier initialize: requiredVersion_ starts at 0, which any system version would
// meet. A version equal to the required one passes.
bool SystemCheck::systemCheckPass() {
  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  logger_->info("System OS Version - major = %ld, minor = %ld, bugFix = %ld",
                static_cast<long>(version.major), static_cast<long>(version.minor),
                static_cast<long>(version.patch));
  // The weights must match those in initialize. Against the default of 100900, 10.9.5 gives 100905
  // and passes, while 10.8.5 gives 100805 and does not.
  const int64_t current = version.major * 10000 + version.minor * 100 + version.patch;
  logger_->debug("Comparing system version = %ld with required version = %ld ",
                 static_cast<long>(current), static_cast<long>(requiredVersion_));
  return current >= requiredVersion_;
}

bool SystemCheck::isZqzkSupported() {
  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  logger_->info("System OS Version inside isZqzkSupported- major = %ld, minor = %ld, bugFix = %ld",
                static_cast<long>(version.major), static_cast<long>(version.minor),
                static_cast<long>(version.patch));
  // The major number decides first, so 11.0 passes although its minor number is below 7. Within
  // major 10, 10.7 passes and 10.6 does not; the patch number plays no part.
  return version.major > 10 || (version.major == 10 && version.minor > 6);
}
