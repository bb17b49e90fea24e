#pragma once
// OtherInstallerHandler: the channel to another running installer. The application context owns one; a shell
// until its work is built.

namespace webinstaller {

class OtherInstallerHandler {
 public:
  OtherInstallerHandler() = default;
  ~OtherInstallerHandler() = default;
  OtherInstallerHandler(const OtherInstallerHandler&) = delete;
  OtherInstallerHandler& operator=(const OtherInstallerHandler&) = delete;
};

}  // namespace webinstaller
