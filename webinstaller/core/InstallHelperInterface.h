#pragma once
// The web installer's end of the Install Helper: starts the helper with a
// fresh pipe name, runs the SYNC / AUTH / AUTH_RESP handshake over the
// bridge (the installer makes the channel, context 1) and tells the helper
// which pipe to serve next (REINIT). The packets are those of the launcher's
// helper handshake (launcher/app/FORMAT-helper-handshake.md).
//
// The token words and time layout are the helper handshake settings shared
// with the launcher and the helper (utility-services/settings/HelperHandshakeSettings.h);
// neither they nor an AUTH packet ever reach the log.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class CommBridgeImpl;

namespace webinstaller {

class InstallHelperInterface {
 public:
  InstallHelperInterface();
  ~InstallHelperInterface();
  InstallHelperInterface(const InstallHelperInterface&) = delete;
  InstallHelperInterface& operator=(const InstallHelperInterface&) = delete;

  // Locate (checked copy), start, handshake, REINIT with `pipeName`, close.
  bool launchInstallHelper(const std::string& pipeName);
  // Opens the channel and runs the handshake; on success it stays open.
  bool handShakeWithZORHelper(const std::string& pipeName);
  // REINIT over the open channel; false for an empty name or a failed write.
  bool reInitZorHelper(const std::string& pipeName);

  bool blockingReadForIPCPacket(std::string& out, int32_t timeoutMs);
  bool validateSyncPkt(const std::string& text);
  bool validateAuthRespPkt(const std::string& text);
  bool sendAuthPkt();
  std::string createAuthPkt(const std::string& token, const std::string& token2, int32_t pid);
  void generateMagicToken(std::string& token, std::string& token2);
  // The UTC time of the clock in the shared layout.
  void getTimeString(std::string& out);

  // The helper's path: beside the installer's folder, else in the desktop
  // common folder; empty when neither folder gives one.
  static std::string installHelperPath();

  // The time the tokens are made of; the system clock by default.
  std::time_t (*clock)() = systemClock;
  static std::time_t systemClock();

 private:
  std::unique_ptr<CommBridgeImpl> bridge_;
};

}  // namespace webinstaller
