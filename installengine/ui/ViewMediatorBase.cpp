/*
 * Stands between the installer's workflows and its pages: it sends messages and error events, and
 * gathers the icons, carousel and configuration that the pages show. Resources meet in one temp
 * folder per process, while a folder per product below the shared Zarvo folder keeps copies that a
 * later update or uninstall reads back. extractHtmlResources should run before
 * copyProductSpecificResources, which in WXMInstall mode adds to the "preserve" folder made by the
 * former and then copies it to the shared folder. Other users may be able to write to the shared
 * tree, so files read from it pass isTrustedSharedFile first, and setPermissionsOnZSF works
 * through descriptors. Most failed copies are logged and do not stop the work.
 */
#include "installengine/ui/ViewMediatorBase.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/FileSystemPath.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/ui/AnalyticsManager.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/SingleProductData.h"
#include "platform/folders/FolderWalk.h"
#include "utility-services/archives/UnzipHandler.h"
#include "utility/FileUtils.h"
#include "utility/LogSecrets.h"
#include "utility/StringUtils.h"

using KIVAUtils::FileUtils;

namespace {

constexpr const char* kComponent = "ViewMediatorBase";

// Guards tempLocation, which all mediators in the process share.
std::mutex tempMutex;
std::string tempLocation;  // process-wide; never changed once made

// Joins with a single slash whether or not either side brings one: "/a/" and "/b" give "/a/b". An
// empty part returns the base unchanged, without a trailing slash, and an empty base gives an
// absolute path.
std::string join(std::string base, const std::string& part) {
  if (part.empty()) return base;
  if (base.empty() || base.back() != '/') base += '/';
  return base + (part.front() == '/' ? part.substr(1) : part);
}

// The parts joined by "_", the folder of a product's shared resources; empty
// when a part given is no plain name, so nothing outside "Icons" is named.
std::string sharedResourcesName(const std::vector<std::string>& parts) {
  // An empty part is allowed and keeps its separator: {"ABC", "12.0", "mac"} gives "ABC_12.0_mac",
  // and {"ABC", "", "mac"} gives "ABC__mac".
  std::string name;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].empty() && !FileUtils::IsPathName(parts[i])) return "";
    name += (i ? "_" : "") + parts[i];
  }
  return name;
}

bool isFolder(const std::string& path) {
  bool isDirectory = false;
  return FileUtils::PathExists(path, isDirectory) && isDirectory;
}

// A missing path is neither a file nor a folder, so a false result here does not mean that the
// path is a folder.
bool isFile(const std::string& path) {
  bool isDirectory = false;
  return FileUtils::PathExists(path, isDirectory) && !isDirectory;
}

// A resource folder: the copies into one that is missing fail and log each.
void makeResourceFolder(const std::string& path) {
  if (!FileUtils::CreateDirectoryAtPathEx(path))
    installengine::engineLog(kiva::INFO, kComponent, "", "Failed to create %s", path.c_str());
}

// `name` in `folder`: the exact spelling first, then any letter case.
std::string findInFolder(const std::string& folder, const std::string& name) {
  const std::string exact = join(folder, name);
  if (isFile(exact)) return exact;
  // With no match, or a folder that cannot be read, the exact path is returned although nothing is
  // there; the caller's copy then fails and logs that name.
  std::string found = exact;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (strcasecmp(entry->d_name, name.c_str()) == 0) {
        found = join(folder, entry->d_name);
        break;
      }
    }
    closedir(dir);
  }
  return found;
}

// The trailing file name of a relative path, and its folder part.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
  // "a/b/c.png" gives the folder "a/b" and the name "c.png"; a bare "c.png" gives an empty folder.
  // Both outputs are set on each path, so callers can reuse the same two strings in a loop.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder.clear();
    name = path;
  } else {
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// A size without an icon gives an empty path. The lookup uses find because operator[] would need a
// map it may add to.
std::string iconFor(const IconData& icons, const std::string& key) {
  const auto found = icons.iconPaths.find(key);
  return found == icons.iconPaths.end() ? std::string() : found->second;
}

bool sharedZarvoFolder(std::string& path) {
  return FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_SHARED_ZARVO, path);
}

// Folders 01777 and files 0644 below the open folder. The tree is writable by
// everyone, so each entry is opened by descriptor from its folder's: a link
// is left as it is and never followed, even one swapped in meanwhile, and a
// file with another hard link is not touched.
constexpr int kMaxTreeDepth = 64;

// Sets the modes of one folder and then of what lies below it, and goes on after a failure so that
// as much as possible is done; the result is true only if no step failed. The 01777 mode lets
// everyone add entries but, through the sticky bit, not remove those of others. The 0644 mode
// leaves out the write bits that isTrustedSharedFile refuses.
bool openTree(int folder, int depth) {
  bool ok = fchmod(folder, 01777) == 0;
  // Bounds the recursion and the number of open descriptors. A folder at depth 65 still gets its
  // own mode, but its entries are not visited and the whole call reports false.
  if (depth > kMaxTreeDepth) return false;
  // fdopendir takes over the descriptor it is given and closedir closes it, so the listing works
  // on a duplicate and the caller's descriptor stays usable for openat.
  const int listed = dup(folder);
  DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
  if (!dir) {
    if (listed >= 0) close(listed);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // The names are collected and the listing closed before any descent, so no directory stream
  // stays open while deeper levels run.
  closedir(dir);
  for (const std::string& name : names) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. O_NOFOLLOW makes
    // a link fail with ELOOP, which the next test accepts.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // A link, or something that cannot be opened (a socket): left alone.
      if (errno != ELOOP && errno != ENXIO) ok = false;
      continue;
    }
    const lumora::platform::folders::Folder entry(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      // The call stands before "&& ok" so that it still runs when an earlier entry has failed; the
      // other way round, one failure would skip the remaining folders. The file branch below keeps
      // the same order.
      ok = openTree(fd, depth + 1) && ok;
    } else if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
      ok = fchmod(fd, 0644) == 0 && ok;
    }
  }
  return ok;
}

}  // namespace

ViewMediatorBase::ViewMediatorBase(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                                   AnalyticsManager* analytics, ESDMetaData* metaData)
    : gateway(gateway), config(config), metaData(metaData), mode(mode), analytics(analytics) {}

ViewMediatorBase::~ViewMediatorBase() = default;

// ---------------------------------------------------------------- messages

void ViewMediatorBase::sendMessage(MessageTarget target, const std::string& name,
                                   const std::string& data) {
  // Masking touches only the copy for the log; the gateway receives the data unchanged. Elements
  // named "code" are hidden in addition to the common list of secret names.
  std::vector<std::string> masked = kiva::secretElementNames();
  masked.push_back("code");
  const std::string shown = kiva::maskSecretElements(data, masked);
  installengine::engineLog(kiva::DEBUG, kComponent, "",
                           "Send message to message gateway. Message: '%s' MessageData: '%s'",
                           name.c_str(), shown.c_str());
  // Without a gateway the message is logged and then dropped.
  if (gateway) gateway->sendMessage(target, name, data);
}

// Wraps one key and value as message XML and hands it to the overload above, so the masking
// applies here too.
void ViewMediatorBase::sendMessage(MessageTarget target, const std::string& name,
                                   const std::string& key, const std::string& value) {
  std::string data;
  getMessageXMLForData(data, key, value);
  sendMessage(target, name, data);
}

std::string ViewMediatorBase::getCurrentProgress() const {
  // Returned by value under the lock, so the caller's copy stays whole while another thread sets
  // new progress.
  std::lock_guard<std::mutex> hold(progressMutex_);
  return currentProgress_;
}

void ViewMediatorBase::setCurrentProgress(const std::string& progress) {
  std::lock_guard<std::mutex> hold(progressMutex_);
  currentProgress_ = progress;
}

// ---------------------------------------------------------------- error events

void ViewMediatorBase::sendErrorEvent(const std::string& code, const std::string& subcode,
                                      ErrorWorkflowType type, bool retryable) {
  // Installer errors have a fixed event type, while product errors get theirs from the code
  // through getEventTypeFromVXErrorCode. Any other workflow type returns early: no event is sent
  // and fatalErrorReported stays as it was.
  std::string eventType;
  EventCode eventCode;
  if (type == ErrorWorkflowType::ZqzInstall) {
    eventType = "InstallationError";
    eventCode = static_cast<EventCode>(5);  // ZqzInstallError
  } else if (type == ErrorWorkflowType::ProductInstall) {
    getEventTypeFromVXErrorCode(code, eventType);
    eventCode = static_cast<EventCode>(12);  // WorkflowError
  } else {
    return;
  }
  if (analytics)
    analytics->createAndSendErrorEvent(eventCode, getCurrentProgress(), eventType, code, subcode,
                                       retryable);
  // Set even when there is no analytics object, so the flag tells that a final error came through
  // here, not that an event was sent.
  if (!retryable) fatalErrorReported = true;
}

// Sorts an error code into an event type. "105" gives "UpdateError" in EsdUpdate mode and
// "UninstallError" in EsdUninstall mode, "120" gives "DownloadError" in every mode, and "127"
// gives "ExtractionError". Text that does not start with a number is read as 0 and ends as
// "GenericError".
void ViewMediatorBase::getEventTypeFromVXErrorCode(const std::string& code, std::string& eventType) {
  const long n = std::strtol(code.c_str(), nullptr, 10);
  auto in = [n](long low, long high) { return n >= low && n <= high; };
  // These codes say nothing about the kind of step, so the mode decides. In a mode the switch does
  // not list, eventType keeps what the caller put in; from sendErrorEvent that is an empty string.
  const bool byMode = in(102, 110) || n == 128 || n == 132 || n == 133 || in(136, 143) ||
                      in(145, 147) || in(149, 152) || n == 156 || n == 157 || n == 160 ||
                      n == 171 || in(176, 181) || n == 188 || n == 189;
  if (byMode) {
    switch (mode) {
      case ApplicationMode::EsdProduct:
      case ApplicationMode::EsdSuite:
      case ApplicationMode::WXMInstall:
        eventType = "InstallationError";
        break;
      case ApplicationMode::EsdUpdate:
        eventType = "UpdateError";
        break;
      case ApplicationMode::EsdUninstall:
        eventType = "UninstallError";
        break;
      default:
        break;  // left unchanged
    }
  } else if (n == 113 || in(115, 126)) {
    eventType = "DownloadError";
  } else if (n == 114 || n == 127) {
    eventType = "ExtractionError";
  } else {
    eventType = "GenericError";
  }
}

// ---------------------------------------------------------------- folders

std::string ViewMediatorBase::getTempLocation() {
  // Held while the folder is made, so two threads that ask at the same time get the same folder
  // instead of one each.
  std::lock_guard<std::mutex> hold(tempMutex);
  if (tempLocation.empty()) {
    std::string path, guid;
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, path) ||
        !KIVAUtils::StringUtils::GUIDString(guid) || !FileUtils::AppendPath(path, guid) ||
        !FileUtils::CreateDirectoryAtPathEx(path)) {
      installengine::engineLog(kiva::WARN, kComponent, "",
                               "Failed to create resources directory in temp.");
      // tempLocation is still empty here, so a later call tries again with a new GUID. Callers
      // such as extractHtmlResources do not catch this, and it passes on to their own callers.
      throw std::runtime_error("Failed to create resources directory in temp.");
    }
    // Stored only after the folder exists, so a path handed out has been created.
    tempLocation = path;
  }
  return tempLocation;
}

std::string ViewMediatorBase::getSharedResourcesFolderPath(const std::string& version,
                                                           bool withPlatform) {
  // Builds the path of the current product's folder, for instance "Installer/Icons/ABC_12.0" below
  // the shared folder, or "ABC_12.0_mac" with the platform. It creates nothing and does not check
  // that the folder exists. An empty result means that there is no shared folder or that a part
  // was not a plain name.
  std::string shared;
  if (!sharedZarvoFolder(shared)) {
    installengine::engineLog(kiva::WARN, kComponent, "", "Failed to get shared file path.");
    return "";
  }
  const SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  const std::string code = product ? product->qrpCode : std::string();
  const std::string platform = product ? product->platform : std::string();
  std::vector<std::string> parts{code, version};
  if (withPlatform) parts.push_back(platform);
  const std::string name = sharedResourcesName(parts);
  if (name.empty()) return "";
  return join(join(join(shared, "Installer"), "Icons"), name);
}

// Accepts a file only if it lies below the shared folder with no link on the way, is a regular
// file, belongs to root or the effective user, and cannot be written by group or others. A missing
// file gives false without a warning.
bool ViewMediatorBase::isTrustedSharedFile(const std::string& path) {
  std::string shared;
  bool trusted = sharedZarvoFolder(shared);
  struct stat st {};
  if (trusted) {
    // No link from the shared Zarvo folder down to the file itself.
    std::string walk = shared;
    trusted = path.compare(0, shared.size(), shared) == 0;
    std::string rest = trusted ? path.substr(shared.size()) : "";
    trusted = trusted && lstat(walk.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    // Each round checks one more path component with lstat, which does not follow links. For the
    // shared folder "/S" and the file "/S/Icons/a.png", rest is "/Icons/a.png": the first round
    // looks at "/S/Icons", the second at the file, and the loop ends.
    size_t at = 0;
    while (trusted && at < rest.size()) {
      const size_t next = rest.find('/', at + 1);
      walk = shared + rest.substr(0, next);
      trusted = lstat(walk.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
      at = next == std::string::npos ? rest.size() : next;
    }
  }
  // st now holds the data of the last component, the file itself, so the order of the walk
  // matters. Mode 0644 passes, as 0644 & 022 is 0, while 0664 leaves 020 and is refused.
  if (trusted)
    trusted = S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
              (st.st_mode & 022) == 0;
  if (!trusted && FileUtils::PathExists(path))
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Shared resource %s is not owned by this user or root, is writable "
                             "by others or lies behind a link; not used.",
                             path.c_str());
  return trusted;
}

// ---------------------------------------------------------------- resources

void ViewMediatorBase::extractHtmlResources() {
  const std::string temp = getTempLocation();
  std::string app;
  // Without an application path the copy is skipped and the preserve step below still runs.
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, app)) {
    const std::string resources = join(join(app, "Contents"), "Resources");
    if (!FileUtils::utilCopySrcFolderToDstFolder(resources, temp))
      installengine::engineLog(kiva::INFO, kComponent, "", "Failed to copy %s to %s",
                               resources.c_str(), temp.c_str());
  }
  // The icons are set aside here, and copyProductSpecificResources later copies the whole
  // "preserve" folder to the product's shared folder.
  if (mode == ApplicationMode::WXMInstall) {
    const std::string images = join(temp, "images");
    const std::string preserve = join(temp, "preserve");
    makeResourceFolder(preserve);
    copyIcon(images, preserve, "appIcon.png", "appIcon.png");
    copyIcon(images, preserve, "appIcon2x.png", "appIcon2x.png");
  }
}

bool ViewMediatorBase::copyIcon(const std::string& sourceFolder,
                                const std::string& destinationFolder,
                                const std::string& sourceName,
                                const std::string& destinationName) {
  const std::string from = join(sourceFolder, sourceName);
  const std::string to = join(destinationFolder, destinationName);
  if (FileUtils::CopyFileFromSourceToDestination(from, to, true)) {
    installengine::engineLog(kiva::TRACE, kComponent, "", "Copied %s to %s", from.c_str(),
                             to.c_str());
    return true;
  }
  installengine::engineLog(kiva::INFO, kComponent, "", "Failed to copy %s to %s", from.c_str(),
                           to.c_str());
  return false;
}

// The variant for icons that come out of the shared folder. A refused source logs the same line as
// a failed copy and returns false, so callers can fall back to another icon in both cases.
bool ViewMediatorBase::copySharedIcon(const std::string& sourceFolder,
                                      const std::string& destinationFolder,
                                      const std::string& sourceName,
                                      const std::string& destinationName) {
  if (!isTrustedSharedFile(join(sourceFolder, sourceName))) {
    installengine::engineLog(kiva::INFO, kComponent, "", "Failed to copy %s to %s",
                             join(sourceFolder, sourceName).c_str(),
                             join(destinationFolder, destinationName).c_str());
    return false;
  }
  return copyIcon(sourceFolder, destinationFolder, sourceName, destinationName);
}

// Copies a carousel into the temp folder and registers its page. A folder without index.html is
// treated as no carousel, and the map is then left alone.
void ViewMediatorBase::copyAndMapCarouselContent(const std::string& carouselFolder) {
  const std::string target = join(getTempLocation(), "carousel");
  if (!isFolder(target)) makeResourceFolder(target);
  const std::string index = join(carouselFolder, "index.html");
  bool present = isFile(index);
  // A carousel from the shared folder is used only when every file is trusted.
  std::string shared;
  if (present && sharedZarvoFolder(shared) &&
      carouselFolder.compare(0, shared.size(), shared) == 0) {
    std::vector<std::string> files;
    FileUtils::GetFilePathsAtPath(carouselFolder, files, true);
    // The check stands before "&& present" so that every file is looked at and each refused one
    // gets its own log line. One refused file rules out the whole carousel.
    for (const std::string& file : files) present = isTrustedSharedFile(file) && present;
  }
  if (!present) {
    installengine::engineLog(kiva::INFO, kComponent, "", "Carousel path %s doesn't exist",
                             carouselFolder.c_str());
    return;
  }
  // The page is registered only after the copy has succeeded. The entry names index.html in the
  // source folder, not the copy.
  if (FileUtils::utilCopySrcFolderToDstFolder(carouselFolder, target))
    resourceMap["carouselHtml"] = index;
  else
    installengine::engineLog(kiva::INFO, kComponent, "", "Failed to copy %s to %s",
                             carouselFolder.c_str(), target.c_str());
}

void ViewMediatorBase::copyProductSpecificResources() {
  // These two modes need no product resources, so not even the temp folder is asked for.
  if (mode == ApplicationMode::KelpPackageDownload || mode == ApplicationMode::EsdHelper) return;
  const SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  const std::string baseVersion = product ? product->baseVersion : "";
  const std::string shared = getSharedResourcesFolderPath(baseVersion, false);
  const std::string temp = getTempLocation();
  const std::string tempImages = join(temp, "images");
  // Reports success so that the update branch can delete an old folder only after its content has
  // been copied.
  auto copyFolder = [](const std::string& from, const std::string& to) {
    if (!FileUtils::utilCopySrcFolderToDstFolder(from, to)) {
      installengine::engineLog(kiva::INFO, kComponent, "", "Failed to copy %s to %s", from.c_str(),
                               to.c_str());
      return false;
    }
    return true;
  };
  auto copyFileKeeping = [](const std::string& from, const std::string& to) {
    if (!FileUtils::CopyFileFromSourceToDestination(from, to, false))
      installengine::engineLog(kiva::INFO, kComponent, "", "Failed to copy %s to %s", from.c_str(),
                               to.c_str());
  };

  switch (mode) {
    case ApplicationMode::EsdProduct: {
      std::string dir;
      if (!getAppSelfDirectory(dir)) {
        installengine::engineLog(kiva::WARN, kComponent, "",
                                 "Failed to get current application directory path.");
        return;
      }
      const std::string images = join(dir, "resources/content/images");
      // The shared copies under these names are what an update or uninstall shows later, when it
      // looks for appIcon.png and appIcon2x.png there.
      for (const char* icon : {"appIcon.png", "appIcon2x.png"}) copyIcon(images, shared, icon, icon);
      copyIcon(images, tempImages, "appIcon.png", "productIcon.png");
      copyIcon(images, tempImages, "appIcon2x.png", "productIcon2x.png");
      for (const char* icon : {"appIcon.png", "appIcon2x.png"})
        copyIcon(images, tempImages, icon, icon);
      // The source may be spelled in any letter case, such as "Config.xml"; the shared copy is
      // named "config.xml".
      copyFileKeeping(findInFolder(join(dir, "resources"), "config.xml"), join(shared, "config.xml"));
      const std::string carousel = join(dir, "resources/carousel");
      copyAndMapCarouselContent(carousel);
      const std::string sharedCarousel = join(shared, "carousel");
      if (!isFolder(sharedCarousel)) makeResourceFolder(sharedCarousel);
      copyFolder(carousel, sharedCarousel);
      break;
    }
    case ApplicationMode::EsdUninstall:
    case ApplicationMode::EsdUpdate: {
      installengine::engineLog(kiva::INFO, kComponent, "", "Base Version %s", baseVersion.c_str());
      // When the base-version folder is missing, the content may lie under another name. With code
      // ABC, base version 12.0, tabula version 12.1 and platform mac, the names tried are
      // ABC_12.0_mac, ABC_12.1 and ABC_12.1_mac, in that order.
      if (!shared.empty() && !isFolder(shared) && product) {
        const std::string candidates[] = {
            getSharedResourcesFolderPath(product->baseVersion, true),
            getSharedResourcesFolderPath(product->tabulaVersion, false),
            getSharedResourcesFolderPath(product->tabulaVersion, true),
        };
        for (const std::string& candidate : candidates) {
          if (candidate.empty() || !isFolder(candidate)) continue;
          // Best effort: an old folder that stays only takes room.
          if (copyFolder(candidate, shared)) (void)FileUtils::DeleteDirectoryAtPath(candidate, true);
          // Only the first folder that exists is used, even if copying it failed; the later ones
          // are not merged in.
          break;
        }
      }
      copySharedIcon(shared, tempImages, "appIcon.png", "appIcon.png");
      // If the large icon is missing or refused, the small one is copied under its name, so the
      // page still has an image to show.
      if (!copySharedIcon(shared, tempImages, "appIcon2x.png", "appIcon2x.png"))
        copySharedIcon(shared, tempImages, "appIcon.png", "appIcon2x.png");
      copyAndMapCarouselContent(join(shared, "carousel"));
      break;
    }
    case ApplicationMode::EsdSuite:
      copySuiteProductResources();
      break;
    case ApplicationMode::WXMInstall: {
      const std::string zip = join(temp, "carousel.zip");
      // The archive is optional. If it is missing or cannot be unpacked, the steps below go on
      // with whatever "carousel" folder the temp folder already has.
      if (isFile(zip)) {
        UnzipHandler unzipper;
        if (!unzipper.openZip(zip.c_str()) || !unzipper.unzip(false))
          installengine::engineLog(kiva::INFO, kComponent, "", "Failed to copy %s to %s",
                                   zip.c_str(), join(temp, "carousel").c_str());
      }
      const std::string index = join(temp, "carousel/index.html");
      // The carousel already lies in the temp folder here, so the page is registered directly and
      // copyAndMapCarouselContent is not needed.
      if (isFile(index)) resourceMap["carouselHtml"] = index;
      const std::string preserve = join(temp, "preserve");
      copyFileKeeping(findInFolder(temp, "Config.xml"), join(preserve, "Config.xml"));
      const std::string sharedCarousel = join(shared, "carousel");
      if (!isFolder(sharedCarousel)) makeResourceFolder(sharedCarousel);
      // "preserve" is completed first and then copied as a whole, so the shared folder receives
      // the icons, the configuration and the carousel in one go. In the reverse order the carousel
      // would be left out.
      copyFolder(join(temp, "carousel"), join(preserve, "carousel"));
      copyFolder(preserve, shared);
      break;
    }
    default:
      break;
  }
}

void ViewMediatorBase::copySuiteProductResources() {
  if (!metaData) return;
  const std::string temp = getTempLocation();
  const std::string tempImages = join(temp, "images");
  std::string dir;
  if (!getAppSelfDirectory(dir)) {
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Failed to get current application directory path.");
    return;
  }
  copyAndMapCarouselContent(join(dir, "resources/carousel"));
  std::string folder, name;
  // Icon paths are relative to the application's folder. The 176x168 icon has twice the width and
  // height of the 88x84 one, hence its use as the "2x" image.
  splitPath(iconFor(metaData->suiteIcons, "Size88x84"), folder, name);
  copyIcon(join(dir, folder), tempImages, name, "appIcon.png");
  splitPath(iconFor(metaData->suiteIcons, "Size176x168"), folder, name);
  copyIcon(join(dir, folder), tempImages, name, "appIcon2x.png");

  std::string icons;
  if (!sharedZarvoFolder(icons)) {
    installengine::engineLog(kiva::WARN, kComponent, "", "Failed to get shared file path.");
    return;
  }
  icons = join(join(icons, "Installer"), "Icons");
  static const char* const kSizes[] = {"Size20x19", "Size32x32", "Size44x42",
                                       "Size64x64", "Size88x84", "Size176x168"};
  for (SingleProductData* const* it = metaData->begin(); it != metaData->end(); ++it) {
    const SingleProductData* product = *it;
    // The name uses the tabula version and the platform, the last form that the update and
    // uninstall branch of copyProductSpecificResources tries. That is how an icon stored by a
    // suite is found later for a single product.
    const std::string folderName =
        sharedResourcesName({product->qrpCode, product->tabulaVersion, product->platform});
    // A product whose code, version or platform is no plain name is skipped altogether, its temp
    // icons included.
    if (folderName.empty()) continue;
    const std::string productIcons = join(icons, folderName);
    for (const char* size : kSizes) {
      splitPath(iconFor(product->icons, size), folder, name);
      // The temp copy keeps the icon's relative folder, so the same relative path leads to it from
      // the temp folder.
      copyIcon(join(dir, folder), join(temp, folder), name, name);
      // Only the two largest sizes also go to the shared folder, under the fixed names that
      // copySharedIcon is asked for later.
      if (std::string(size) == "Size88x84")
        copyIcon(join(dir, folder), productIcons, name, "appIcon.png");
      else if (std::string(size) == "Size176x168")
        copyIcon(join(dir, folder), productIcons, name, "appIcon2x.png");
    }
  }
}

// Acts only in uninstall mode with a current product, so other modes leave the shared copies for
// later runs.
void ViewMediatorBase::cleanupResources() {
  if (mode != ApplicationMode::EsdUninstall || !metaData || !metaData->getCurrentProduct()) return;
  const SingleProductData* product = metaData->getCurrentProduct();
  const std::string candidates[] = {
      getSharedResourcesFolderPath(product->baseVersion, false),
      getSharedResourcesFolderPath(product->baseVersion, true),
      getSharedResourcesFolderPath(product->tabulaVersion, true),
  };
  for (const std::string& candidate : candidates) {
    if (candidate.empty() || !isFolder(candidate)) continue;
    if (!FileUtils::DeleteDirectoryAtPath(candidate, true))
      installengine::engineLog(kiva::WARN, kComponent, "",
                               "Failed to delete Shared Resources Directory.");
    // Stops after the first folder that exists, whether or not it could be deleted.
    return;
  }
}

// Opens the shared folder and its "Installer" subtree to all users. Other entries directly in the
// shared folder keep their modes, and false means that at least one step failed, although earlier
// changes stay.
bool ViewMediatorBase::setPermissionsOnZSF() {
  std::string shared;
  if (!sharedZarvoFolder(shared)) return false;
  // Reached by descriptor: the shared folders lie in a folder every user may
  // write, and a link planted there must not be what root opens up.
  const lumora::platform::folders::Folder folder = lumora::platform::folders::openFolder(shared);
  if (!folder || fchmod(folder.fd(), 01777) != 0) return false;
  // Opened relative to the descriptor already held, so renaming the shared folder meanwhile cannot
  // lead elsewhere. A link or a plain file named "Installer" makes the open fail, and the method
  // returns false.
  const lumora::platform::folders::Folder installer(
      openat(folder.fd(), "Installer", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!installer) return false;
  return openTree(installer.fd(), 0);
}
