#pragma once
// What the elevated worker may run or read on its parent's word. A request
// names programs and folders, but the parent is only a peer: a program is
// run only when it lies on the installer media this worker started from (its
// own application folder, or the canonical source folder of its command
// line), belongs to root or the requester, sits under no folder another user
// can write (platform/root/PayloadTrust.h), and, for a product's own
// installer, carries a digest in the media's signed file list
// ("resources/AppInfo.json") that verifies with the engine's public key.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/root/PayloadTrust.h"

namespace installengine {

// The media folders of this worker: `sourceFolder` when not empty, and the
// engine's own application folder.
std::vector<std::string> workerMediaFolders(const std::string& sourceFolder);

// A product's own installer: on one of `media`, listed with a signed digest
// in that media's file list, and that digest verifies on the opened file.
// False with `why` otherwise.
[[nodiscard]] bool takeMediaInstaller(const std::string& path, const std::vector<std::string>& media,
                                      uid_t requester, lumora::platform::TrustedPayloadFile& file,
                                      std::string& why);

// A program to run on the requester's behalf that no signed list covers:
// on one of `folders`, of root or the requester, under no folder others can
// write.
[[nodiscard]] bool takeProgram(const std::string& path, const std::vector<std::string>& folders,
                               uid_t requester, lumora::platform::TrustedPayloadFile& file,
                               std::string& why);

}  // namespace installengine
