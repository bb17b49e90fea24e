/*
 * Opens programs for the elevated worker once they pass the checks on where they lie and whose
 * they are. takeMediaInstaller and takeProgram both go through openTrustedPayloadFile, but only
 * the first adds a signature callback. That callback finds the medium holding the opened file,
 * gets its digest from the medium's list through listedDigest, verifies it and confirms that the
 * path still names the opened file.
 */
#include "installengine/core/MediaTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/core/VXCommonUtils.h"
#include "platform/processes/Processes.h"
#include "utility/JsonReading.h"

namespace installengine {
namespace {

using lumora::platform::TrustedPayloadFile;

// The signed file list of a medium is small; a larger one is not read.
constexpr size_t kMaxFileListBytes = 4u << 20;

// The limit is tested before appending, so text never grows past it. With 4194304 bytes allowed,
// 64 full buffers of 65536 just fit and one more byte fails. An interrupted read is retried; after
// a failure text may hold a partial file.
bool readAll(int fd, size_t limit, std::string& text) {
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (text.size() + static_cast<size_t>(got) > limit) return false;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// canonical resolves links and needs an existing folder; a failure becomes an empty string, which
// the caller skips.
std::string realFolder(const std::string& folder) {
  std::error_code error;
  const auto real = std::filesystem::canonical(folder, error);
  return error ? std::string() : real.string();
}

// The signed digest the medium's file list gives for `realPath`, or empty.
std::string listedDigest(const std::string& medium, const std::string& realPath, uid_t requester,
                         std::string& why) {
  TrustedPayloadFile list;
  // The list is opened with its own medium as the only allowed folder and with an empty signature
  // callback; the proof lies in the digest of each entry, which the caller verifies.
  if (!lumora::platform::openTrustedPayloadFile(medium + "/resources/AppInfo.json", {medium}, requester,
                                                {}, list, &why))
    return "";
  std::string text;
  Json::Value root;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  // The order matters: parsing needs the full text, and the object test must pass before root is
  // indexed by name below.
  if (!readAll(list.fd(), kMaxFileListBytes, text) || !KIVAUtils::parseJsonText(builder, text, root) ||
      !root.isObject()) {
    why = "the file list of " + lumora::platform::loggableText(medium) + " cannot be read";
    return "";
  }
  const Json::Value& members = root["MemberGUIDS"];
  if (members.isArray())
    for (const Json::Value& member : members) {
      // A malformed entry is passed over without rejecting the rest of the list.
      if (!member.isObject() || !member["MemberPath"].isString() || !member["MemberGUID"].isString()) continue;
      // The path is normalised as text, without following links: medium "/Volumes/M" with
      // "a/../Setup" gives "/Volumes/M/Setup", which must equal realPath exactly.
      const auto named = (std::filesystem::path(medium) / member["MemberPath"].asString()).lexically_normal();
      // The first of two equal paths counts, as at start-up.
      if (named == realPath) return member["MemberGUID"].asString();
    }
  why = lumora::platform::loggableText(realPath) + " is not in the signed file list of its media";
  return "";
}

// Compares device and inode of the open descriptor with those of the name. An inode number is not
// reused while the file is open, so a match means the same file; lstat makes a link put in its
// place fail.
bool sameFile(const TrustedPayloadFile& file) {
  struct stat opened {}, named {};
  return ::fstat(file.fd(), &opened) == 0 && ::lstat(file.path().c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

std::vector<std::string> workerMediaFolders(const std::string& sourceFolder) {
  std::vector<std::string> folders;
  if (!sourceFolder.empty()) folders.push_back(sourceFolder);
  std::string own;
  // When the own folder cannot be found it is left out, so the result may be empty.
  if (getAppSelfDirectory(own) && !own.empty()) folders.push_back(own);
  return folders;
}

bool takeMediaInstaller(const std::string& path, const std::vector<std::string>& media, uid_t requester,
                        TrustedPayloadFile& file, std::string& why) {
  // Kept apart from why, which openTrustedPayloadFile fills itself; the two are joined at the end.
  // It stays empty when the file is refused before any list is consulted.
  std::string listWhy;
  const auto signature = [&](const TrustedPayloadFile& taken) {
    for (const std::string& folder : media) {
      const std::string medium = realFolder(folder);
      // The added "/" stops a sibling from matching: for medium "/Volumes/M", the first 11
      // characters of "/Volumes/M2/Setup" are "/Volumes/M2", not "/Volumes/M/".
      if (medium.empty() || taken.path().compare(0, medium.size() + 1, medium + "/") != 0) continue;
      const std::string digest = listedDigest(medium, taken.path(), requester, listWhy);
      // No digest here only moves on to the next folder; listWhy then holds the latest reason.
      if (digest.empty()) continue;
      std::string key;
      VXCommonUtils::getPublicKey(key);
      SecureHashUtils hashes(key, false);
      // The digest reader takes a path; the file it read must be the one
      // that was judged (only root and the requester can change the name,
      // so this holds unless they did so themselves).
      if (hashes.verifyEncryptedHash(taken.path(), digest) && sameFile(taken)) return true;
      listWhy = "its digest does not verify";
    }
    return false;
  };
  if (lumora::platform::openTrustedPayloadFile(path, media, requester, signature, file, &why)) return true;
  if (!listWhy.empty()) why += " (" + listWhy + ")";
  return false;
}

bool takeProgram(const std::string& path, const std::vector<std::string>& folders, uid_t requester,
                 TrustedPayloadFile& file, std::string& why) {
  // The empty callback means that no digest is checked, so the result rests on location and
  // ownership alone.
  return lumora::platform::openTrustedPayloadFile(path, folders, requester, {}, file, &why);
}

}  // namespace installengine
