// Pre-initialisation: the run's facts before a run mode is chosen, and the
// product details embedded in the disk image the program runs from.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/root/SystemRoot.h"
#include "platform/volumes/Volumes.h"
#include "utility-services/crypto/CheckedLibraryCopy.h"
#include "utility/FileUtils.h"
#include "utility/LocalizationUtils.h"
#include "utility/NativeLibrary.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/AsyncProductInstallManager.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;

namespace {

namespace lp = lumora::platform;

// Gathers the facts a run needs before its mode is chosen, and reads the product details carried
// by the disk image the program started from. preInitialize drives the rest in a fixed order:
// command line, config.xml, embedded details, R7Config.xml, then the environment argument, so that
// later sources are laid over earlier ones. The embedded details come through a chain that finds
// the image, cuts the Base64 text out of its property list and decodes it. Results go into members
// of the context, and later steps read what earlier ones stored there. Missing files or details
// are logged or skipped; only a silent run without administrator rights stops the start.
constexpr const char* kComponent = "ApplicationContext";
constexpr const char* kProductDetailsKey = "<key>ProductDetails</key>";
constexpr const char* kStringStart = "<string>";
constexpr const char* kStringEnd = "</string>";
constexpr const char* kR7Query = "/R7Config/config/namespace[@name='wxm.bootstrapper']/property";
constexpr const char* kVersionQuery =
    "/package_installation_info/installed_package_element[name='ZQZK']/version";

using CreateRef = int (*)(void**, const char*);
using GetInstalled = int (*)(void*, char**);
using FreeRef = int (*)(void**);

// The name starts as the whole path, so a lookup that leaves it untouched gives back the path
// itself.
std::string lastComponent(const std::string& path) {
  std::string name = path;
  FileUtils::GetFileNameFromPath(path, name);
  return name;
}

// With a start position of 0, rfind tests only the beginning of the text instead of searching all
// of it. An empty prefix matches any text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The same file tree: one file system object, by device and inode.
bool sameTree(const std::string& a, const std::string& b) {
  // stat follows symbolic links, so a link and its target count as the same tree. If either path
  // cannot be read, the answer is false.
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string argument(const KIVAUtils::CommandLineParser& parser, const std::string& key) {
  std::string value;
  parser.getValueForArgument(key, value);
  return value;
}

// realpath resolves links, "." and "..", and fails when the path does not exist. The empty result
// is the failure signal, so callers must test for it before using the path.
std::string canonical(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// A locale names translation files and goes to a root child's command line.
// Two or three lower-case letters, then optionally "_" and two upper-case ones.
bool isLocaleName(const std::string& locale) {
  // Without an underscore, find gives npos and min turns it into the text's length, so the
  // language part is the whole text. "en_US" gives 2 and "fra" gives 3; "en-US" gives 5 and is
  // refused by the length test below.
  const size_t underscore = std::min(locale.find('_'), locale.size());
  auto all = [&](size_t from, size_t to, char first, char last) {
    return std::all_of(locale.begin() + from, locale.begin() + to,
                       [&](char c) { return c >= first && c <= last; });
  };
  // The length bounds are tested before the letters. An empty range would satisfy all_of, so an
  // empty locale is refused by its length alone.
  if (underscore < 2 || underscore > 3 || !all(0, underscore, 'a', 'z')) return false;
  // With an underscore the total must be exactly three characters longer than the language part:
  // "en_US" is 2 + 3 = 5. "zh_Hans_CN" has 10 characters and is refused, as is "en_us" for its
  // lower-case region.
  return underscore == locale.size() ||
         (locale.size() == underscore + 3 && all(underscore + 1, locale.size(), 'A', 'Z'));
}

}  // namespace

// Builds the path the bundle has on its image, then looks for the mounted volume that holds it.
// The first volume that matches decides the result, whether or not an image path can be found for
// it. On a false return the image path is empty, except when the bundle path is unknown and no
// source was given: then neither output is touched.
bool ApplicationContext::getSelfDmgPath(const std::string& source, std::string& dmgPathOut,
                                        std::string& mountPathOut) {
  std::string bundle;
  const bool haveBundle = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, bundle);
  if (!haveBundle && source.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "getSelfDmgPath: failed to get the application bundle path");
    return false;
  }
  if (!haveBundle) bundle.clear();
  std::string appPath = bundle;
  wxmLog(kiva::TRACE, kComponent, "", "getSelfDmgPath sourcePathValue: %s appPath: %s ",
         source.c_str(), appPath.c_str());
  // Only the bundle's own name is kept and put under the source folder: source "/Volumes/Media"
  // and bundle "/tmp/x/Setup.app" give "/Volumes/Media/Setup.app".
  if (!source.empty()) appPath = FileUtils::JoinedPath(source, {lastComponent(bundle)});
  KIVAUtils::OSUtils::OSVersion os;
  KIVAUtils::OSUtils::GetCurrentOSVersion(os);
  // True from 10.12 on: 10.11 fails both tests, 10.12 passes the second and 11.0 the first.
  const bool newSystem = os.major > 10 || (os.major == 10 && os.minor > 11);
  // Older systems are matched by path prefix alone, so a bundle outside the volumes folder can
  // match nothing and the search ends here. Newer ones go on, because there the bundle is compared
  // by file identity and may be running under another path.
  if (!startsWith(appPath, lp::sysPath("/Volumes")) && !newSystem) {
    dmgPathOut.clear();
    return false;
  }
  const std::string volumes = lp::sysPath("/Volumes/");
  for (const lp::MountedVolume& volume : lp::mountedVolumes()) {
    const std::string path = volume.mountPoint;
    std::string slashPath = path;
    // The closing slash makes the prefix test stop at a whole folder name. Without it, volume
    // "/Volumes/Setup" would also claim a bundle in "/Volumes/Setup 2".
    if (slashPath.empty() || slashPath.back() != '/') slashPath += '/';
    wxmLog(kiva::DEBUG, kComponent, "", "getSelfDmgPath volumePath: %s volumePathWithSlash: %s ",
           path.c_str(), slashPath.c_str());
    // Drops the root volume and anything else mounted outside the volumes folder.
    if (!startsWith(path, volumes)) continue;
    // On newer systems the volume must hold an entry with the bundle's name that is the same file
    // object as the bundle. An equally named copy on another volume has a different device number
    // and does not match.
    const bool valid = newSystem ? sameTree(appPath, slashPath + lastComponent(appPath))
                                 : startsWith(appPath, slashPath);
    wxmLog(kiva::DEBUG, kComponent, "", "getSelfDmgPath isValidVolume %d", valid ? 1 : 0);
    if (!valid) continue;
    std::string image;
    if (volume.facts.removable) {
      // The mount path is stored before the image lookup, so it can be set even when the function
      // then returns false with an empty image path.
      mountPathOut = path;
      if (FileUtils::GetDmgPathFromMountPath(path, image) && !image.empty()) {
        dmgPathOut = image;
        return true;
      }
    }
    dmgPathOut.clear();
    return false;
  }
  dmgPathOut.clear();
  return false;
}

bool ApplicationContext::readEmbeddedDataFromDmg(std::string& text) {
  // Only the elevated child passes a source folder, so childProcess and sourcePath must be settled
  // before this call. The two paths found are kept in the context's members and outlive the
  // reading of the details.
  if (!getSelfDmgPath(childProcess ? sourcePath : std::string(), dmgPath, dmgMountPath)) {
    wxmLog(kiva::WARN, kComponent, "", "Unable to fetch mounted DMG path");
    return false;
  }
  // Read-only: an image the user may not write still gives its details.
  if (::access(dmgPath.c_str(), R_OK) != 0) {
    wxmLog(kiva::WARN, kComponent, "", "Unable to read DMG file from path: %s with errorCode [%d]",
           dmgPath.c_str(), errno);
    return false;
  }
  // The trailer's offset and length are bounded by the file there.
  std::string plist;
  return FileUtils::GetEmbeddedDataFromDMG(dmgPath, plist) && findProductDetails(plist, text);
}

// Works on plain text without parsing the property list, so the key and tags must appear exactly
// as spelled in the constants. The output is written only when all three marks are found in order.
bool ApplicationContext::findProductDetails(const std::string& plist, std::string& text) {
  const size_t key = plist.find(kProductDetailsKey);
  if (key == std::string::npos) return false;
  const size_t start = plist.find(kStringStart, key);
  if (start == std::string::npos) return false;
  const size_t end = plist.find(kStringEnd, start);
  if (end == std::string::npos) return false;
  // For "<key>ProductDetails</key><string>QUJD</string>" start is 25, from is 33 and end is 37,
  // which leaves the four characters "QUJD". An empty string element makes end equal to from: the
  // text is empty, yet the result is true.
  const size_t from = start + std::char_traits<char>::length(kStringStart);
  text = end >= from ? plist.substr(from, end - from) : std::string();
  return true;
}

bool ApplicationContext::getEmbeddedData(std::string& bytes) {
  std::string text;
  if (!readEmbeddedDataFromDmg(text)) return false;
  std::string decoded;
  // The decoder takes a 32-bit length, so the size is bounded before the cast. Empty text is
  // refused here too, although findProductDetails accepts it.
  if (text.empty() || text.size() > INT32_MAX ||
      !StringUtils::DecodeBase64Data(text.data(), static_cast<int32_t>(text.size()), decoded))
    return false;
  // The caller's buffer is assigned only after decoding succeeded, so a failure leaves it as it
  // was.
  bytes = decoded;
  return true;
}

bool ApplicationContext::parseZqzConfigXml() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, path)) return false;
  path = FileUtils::JoinedPath(path, {"R7Config.xml"});
  if (!FileUtils::PathExists(path)) return false;
  KIVAUtils::XMLParser1 parser(nullptr);
  if (!parser.initWithXMLPath(path)) {
    wxmLog(kiva::WARN, kComponent, "", "Could not initialize R7Config xml");
    return false;
  }
  int count = 0;
  KIVAUtils::ZDNodeList nodes = parser.getNodeListForXQuery(kR7Query, &count);
  // The query reports the number of nodes through count, and both the list and the count must be
  // good before the loop indexes into the list.
  if (!nodes || count <= 0) {
    wxmLog(kiva::WARN, kComponent, "", "No wxm property node found in R7Config xml");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    KIVAUtils::ZDNode node = parser.getNodeAtIndexFromNodeList(nodes, i);
    if (!node) continue;
    const std::string key = parser.getAttrsMapOfNode(node)["name"];
    // Declared inside the loop so that a property without text cannot inherit the value of the one
    // before it.
    std::string value;
    parser.getNodeFirstChildString(node, value);
    configXml.setValueForKey(key, value);
    wxmLog(kiva::TRACE, kComponent, "", "Inside parseZqzConfigXml. Added key:%s with value:%s",
           key.c_str(), value.c_str());
  }
  return true;
}

bool ApplicationContext::getInstalledApplicationVersion(std::string& version) {
  std::string library, appFolder;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, library) ||
      !FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, appFolder)) {
    wxmLog(kiva::WARN, kComponent, "", "getInstalledApplicationVersion: the desktop app's folders are unknown");
    return false;
  }
  library = FileUtils::JoinedPath(library, {"Core", "ZarvoPKR.dylib"});

  // Loaded only from a private copy that carries the maker's signature,
  // also in a root process; a copy that fails the check counts as missing.
  KIVAUtils::CheckedLibraryCopy checked;
  const std::string copy = checked.make(library, "ZarvoPKR.dylib");
  KIVAUtils::NativeLibrary pkr;
  if (copy.empty() || !pkr.loadLibraryWithPath(copy)) {
    wxmLog(kiva::WARN, kComponent, "",
           "getInstalledApplicationVersion: Failed to load PKR library at path: %s",
           library.c_str());
    return false;
  }
  // The casts must match the library's C signatures, because nothing checks them at run time. All
  // three functions are looked up before the first call, so a reference is never created without
  // the means to free it.
  auto createRef = reinterpret_cast<CreateRef>(pkr.getMethodHandle("pkr_createLibraryRef"));
  auto getInstalled =
      reinterpret_cast<GetInstalled>(pkr.getMethodHandle("pkr_getInstalledPackagesInfo"));
  auto freeRef = reinterpret_cast<FreeRef>(pkr.getMethodHandle("pkr_freeLibraryRef"));
  if (!createRef || !getInstalled || !freeRef) {
    pkr.unloadLibrary();
    wxmLog(kiva::WARN, kComponent, "",
           "getInstalledApplicationVersion: Invalid PKR library at path: %s", library.c_str());
    return false;
  }
  void* ref = nullptr;
  if (createRef(&ref, appFolder.c_str()) != 0) {
    pkr.unloadLibrary();
    wxmLog(kiva::WARN, kComponent, "", "getInstalledApplicationVersion: error in pkr_createLibraryRef");
    return false;
  }
  char* text = nullptr;
  const int status = getInstalled(ref, &text);
  std::string xml;
  // The text is copied before the reference is freed and the library unloaded, since the pointer
  // must not be read after that. The status is tested only afterwards, so the failing path
  // releases both as well.
  if (status == 0 && text) xml = text;
  freeRef(&ref);
  pkr.unloadLibrary();
  if (status != 0) {
    wxmLog(kiva::WARN, kComponent, "",
           "getInstalledApplicationVersion: error in pkr_getInstalledPackagesInfo");
    return false;
  }
  KIVAUtils::XMLParser1 parser(nullptr);
  if (!parser.initWithXMLString(xml)) {
    wxmLog(kiva::WARN, kComponent, "", "getInstalledApplicationVersion: invalid xml");
    return false;
  }
  if (!parser.nodeExistsXQuery(kVersionQuery) || !parser.stringValueForXQuery(kVersionQuery, version)) {
    wxmLog(kiva::WARN, kComponent, "", "getInstalledApplicationVersion: no package for 'ZQZK' found.");
    return false;
  }
  return true;
}

bool ApplicationContext::preInitialize(int argc, char** argv) {
  wxmLog(kiva::DEBUG, kComponent, "", "Pre initializing the application");
  // Has to come first: the modes, ids, locale and media folder below are read from the parsed
  // arguments through args.
  commandLineParser.parseCommandLineArguments(argc, argv);
  const KIVAUtils::CommandLineParser& args = commandLineParser;

  childProcess = args.hasArgument("pipename");
  // Both arguments are needed; one alone does not select cleanup.
  cleanupMode = args.hasArgument("parentPID") && args.hasArgument("volumeName");
  if (childProcess) {
    // A root child takes its media folder only as a canonical path.
    const std::string given = argument(args, "sourcePath");
    if (!given.empty()) {
      sourcePath = canonical(given);
      if (sourcePath.empty())
        wxmLog(kiva::WARN, kComponent, "", "Ignoring sourcePath that does not exist: %s",
               given.c_str());
    }
  }

  // Uses the adminMode value held when the call began. A test run switches it on only further
  // down, too late for this block.
  if (adminMode) {
    std::string common;
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_COMMON, common)) {
      wxmLog(kiva::WARN, kComponent, "", "Failed to resolve the common folder for vops.db");
    } else {
      const std::string folder = FileUtils::JoinedPath(common, {"vops"});
      const std::string file = FileUtils::JoinedPath(folder, {"vops.db"});
      if (FileUtils::PathExists(file)) {
        // A null time sets the access and modification times to now. When the file is missing, its
        // folder is created first and then an empty file; a failure is only logged and the start
        // goes on.
        if (::utimes(file.c_str(), nullptr) != 0)
          wxmLog(kiva::WARN, kComponent, "", "Failed to change modified datetime of vops.db at path: %s",
                 file.c_str());
      } else if (!FileUtils::CreateDirectoryAtPath(folder)) {
        wxmLog(kiva::WARN, kComponent, "", "Failed to create vops directory at path: %s",
               folder.c_str());
      } else if (!FileUtils::CreateFileWithContentAtPath(file, "")) {
        wxmLog(kiva::WARN, kComponent, "", "Failed to create vops.db at path: %s", file.c_str());
      }
    }
  }

  std::string guid;
  StringUtils::GUIDString(guid);
  setInstallHelperPipeName(guid);
  if (args.hasArgument("workflowId")) workflowId = argument(args, "workflowId");
  if (args.hasArgument("qbtInstallerWorkflowID"))
    qbtInstallerWorkflowId = argument(args, "qbtInstallerWorkflowID");

  if (args.hasArgument("locale"))
    locale = argument(args, "locale");
  else
    KIVAUtils::LocalizationUtils::GetOSLocale(locale);
  // Checks the machine's locale as well as the argument, so later code can rely on the accepted
  // form. "../x" has no underscore and four characters, so it becomes "en_US".
  if (!isLocaleName(locale)) {
    wxmLog(kiva::WARN, kComponent, "", "Locale %s is not a locale name; using en_US",
           locale.c_str());
    locale = "en_US";
  }
  wxmLog(kiva::TRACE, kComponent, "", "OS locale set to: %s", locale.c_str());
  wxmLog(kiva::DEBUG, kComponent, "", "Extracting config xml");

  std::string bundle;
  std::string configText;
  // Without the bundle there is no config.xml to read: an empty path would
  // read "Contents/Resources/config.xml" from the working folder.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, bundle) || bundle.empty())
    wxmLog(kiva::WARN, kComponent, "", "Failed to get the application bundle path, config xml not read");
  else if (!FileUtils::LoadContentOfFileAtPath(FileUtils::JoinedPath(bundle, {"Contents", "Resources", "config.xml"}),
                                               configText))
    configText.clear();
  wxmLog(kiva::DEBUG, kComponent, "", "Config xml extracted");
  // Called even with empty text, so an unreadable config.xml does not end the start.
  configXml.initWithXml(configText);

  // Needs the configuration loaded just above. Switching on adminMode here also lets a silent test
  // run pass the administrator check below.
  testRun = configXml.getQrpCode() == "TEST";
  if (testRun) {
    wxmLog(kiva::TRACE, kComponent, "", "Entering test workflow");
    adminMode = true;
  }

  wxmLog(kiva::DEBUG, kComponent, "", "Extracting embedded data");
  std::string embedded;
  if (getEmbeddedData(embedded)) {
    if (!embedded.empty()) {
      wxmLog(kiva::DEBUG, kComponent, "", "Found embedded data");
      if (configXml.initWithEmbeddedJson(embedded))
        wxmLog(kiva::DEBUG, kComponent, "", "Embedded Json contextParams : %s",
               configXml.getContextParams().c_str());
      else
        wxmLog(kiva::WARN, kComponent, "InitError", "Failed to initialize with embedded json data");
    } else {
      wxmLog(kiva::INFO, kComponent, "", "Empty embedded data found in the binary");
    }
  } else {
    wxmLog(kiva::INFO, kComponent, "", "Embedded json data not found in the binary");
  }

  wxmLog(kiva::DEBUG, kComponent, "", "Parsing configuration xml");
  // The result is ignored because the file is optional. The call follows the embedded details so
  // that its properties are applied over them.
  parseZqzConfigXml();
  wxmLog(kiva::DEBUG, kComponent, "", "Configuration xml parsed");

  // Applied after all the files, so the command line has the last word on the environment.
  if (args.hasArgument("environment")) configXml.setEnvironment(argument(args, "environment"));

  setEqtWorkflow("false");
  std::string session;
  StringUtils::GUIDString(session);
  // The session id is kept without braces: "{1A2B}" would become "1A2B".
  StringUtils::Replace(session, "{", "");
  StringUtils::Replace(session, "}", "");
  setSessionId(session);

  InterfaceLayer* layer = interfaceLayer();
  std::string appFolder, commonFolder;
  // Each folder is tested only if its path could be resolved, and either one existing is enough to
  // make this an update. The interface layer may be null, so its uses here are guarded.
  const bool haveApp = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, appFolder);
  const bool haveCommon = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, commonFolder);
  if ((haveApp && FileUtils::PathExists(appFolder)) || (haveCommon && FileUtils::PathExists(commonFolder)))
    updateMode = true;
  if (updateMode) {
    if (layer) {
      layer->setInstallType("Update");
      layer->setUpdateRun(true);
    }
    std::string version;
    // An unreadable version leaves the run in update mode; the version is just not passed on.
    if (getInstalledApplicationVersion(version) && layer) layer->setInstalledVersion(version);
  }

  bool isESD = false;
  if (configXml.isDesktopAppOnlyInstall()) {
    if (args.hasArgument("eqtWorkFlow")) setEqtWorkflow("true");
    std::string base;
    // Unknown, the folder is empty and no media is found beside it.
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, base)) {
      wxmLog(kiva::WARN, kComponent, "", "Failed to get current app directory path");
      base.clear();
    }
    // A child with a valid sourcePath takes packages and products from there, while the library
    // path below still starts from the program's own folder. Without a sourcePath all three share
    // that folder.
    const std::string mediaBase = childProcess && !sourcePath.empty() ? sourcePath : base;
    const std::string packages = FileUtils::JoinedPath(mediaBase, {"packages"});
    const std::string library = FileUtils::JoinedPath(base, {"resources", "ZarvoPKR.dylib"});
    const std::string products = FileUtils::JoinedPath(mediaBase, {"products"});
    // Media counts as present only with a packages folder and a library that is not itself a
    // folder. Otherwise installMode is left unchanged and the mode argument is not looked at.
    if (isFolder(packages) && FileUtils::PathExists(library) && !isFolder(library)) {
      if (argument(args, "delayLaunch") == "true") {
        installMode = 5;
        wxmLog(kiva::DEBUG, kComponent, "", "Installer running in OEM-ESD mode.");
      } else {
        installMode = 1;
        wxmLog(kiva::DEBUG, kComponent, "", "Installer running in ESD mode.");
      }
      // The workflow manager and the product install manager are used without a null test here, so
      // both must exist before preInitialize is called.
      workflowManager->initializeApplicationXML(FileUtils::JoinedPath(packages, {"ApplicationInfo.xml"}));
      if (FileUtils::PathExists(products)) asyncProductInstallManager->setProductsFolder(products);
      const std::string mode = argument(args, "mode");
      if (mode == "silent" || mode == "ZSU") {
        wxmLog(kiva::DEBUG, kComponent, "", "Installer running in silent mode.");
        silentMode = true;
        if (mode == "ZSU") zsuMode = true;
        std::printf("Starting installer...\n");
        if (!adminMode) {
          wxmLog(kiva::ERROR, kComponent, "", "Installer not in admin mode. Quitting.");
          std::printf("Please run in admin mode. Quitting.\n");
          // Pushes the message out of the buffer before the start is abandoned. This return also
          // skips initIngest.
          std::fflush(stdout);
          return false;
        }
      }
      if (configXml.getQrpCode() == "KQSU") zsuMode = true;
      // Replaces the "Update" type set earlier. ZSU wins over an update: with both set the type is
      // "ZSU", with only updateMode it is "ESD-Update", and with neither it is "ESD".
      if (layer) layer->setInstallType(zsuMode ? "ZSU" : updateMode ? "ESD-Update" : "ESD");
      isESD = true;
    }
  }

  // Comes last so that the install type, update flag and installed version have been handed over
  // first.
  if (layer) layer->initIngest(isESD);
  wxmLog(kiva::INFO, kComponent, "", "Application pre initialized successfully.");
  return true;
}

}  // namespace webinstaller
