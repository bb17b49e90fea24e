#pragma once
// The view side of the parent process as the workflow sees it: the workflow
// calls handleMessage, the mediator answers through the message gateway. The
// base keeps what both mediators share: the collaborators, the exit code, the
// error events and the preparation of the page resources and of the shared
// per-product folder that later update and uninstall runs read.

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "installengine/core/ApplicationMode.h"

class AnalyticsManager;
class ConfigXml;
class ESDMetaData;
class MessageGateway;
enum class MessageTarget : int32_t;

enum class ErrorWorkflowType : int32_t {
  ZqzInstall = 0,
  ProductInstall = 1,
  PackageDownload = 2,
  Other = 3,
};

class ViewMediatorBase {
 public:
  ViewMediatorBase(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                   AnalyticsManager* analytics, ESDMetaData* metaData);
  virtual ~ViewMediatorBase();
  ViewMediatorBase(const ViewMediatorBase&) = delete;
  ViewMediatorBase& operator=(const ViewMediatorBase&) = delete;

  virtual void loadUI() = 0;
  virtual void handleMessage(const std::string& name, const std::string& data) = 0;

  int getExitCode() const { return exitCode.load(); }
  // A run the person cancelled (the package library's cancel status).
  static constexpr int32_t kCancelledExitCode = 215;

  void sendMessage(MessageTarget target, const std::string& name, const std::string& data);
  void sendMessage(MessageTarget target, const std::string& name, const std::string& key,
                   const std::string& value);
  void sendErrorEvent(const std::string& code, const std::string& subcode, ErrorWorkflowType type,
                      bool retryable);
  void getEventTypeFromVXErrorCode(const std::string& code, std::string& eventType);

  // "/tmp/<GUID>" under the system root, made on the first call of the
  // process; throws when it cannot be made.
  static std::string getTempLocation();
  void extractHtmlResources();
  void copyProductSpecificResources();
  void copySuiteProductResources();
  bool copyIcon(const std::string& sourceFolder, const std::string& destinationFolder,
                const std::string& sourceName, const std::string& destinationName);
  void copyAndMapCarouselContent(const std::string& carouselFolder);
  std::string getSharedResourcesFolderPath(const std::string& version, bool withPlatform);
  void cleanupResources();
  // The shared Zarvo folder and the folders of its "Installer" tree become
  // writable by all with the sticky bit, its files 0644; links are left.
  static bool setPermissionsOnZSF();

  // Whether a file of the shared folder may be used: owned by root or by
  // this process's user, not writable by group or others, and no link on
  // its path from the shared Zarvo folder down. Else a WARN and false.
  static bool isTrustedSharedFile(const std::string& path);

  const Json::Value& getResourceMap() const { return resourceMap; }
  std::string getCurrentProgress() const;
  bool isFatalErrorReported() const { return fatalErrorReported.load(); }

 protected:
  void setCurrentProgress(const std::string& progress);
  // Copies a file from the shared folder only when it may be trusted.
  bool copySharedIcon(const std::string& sourceFolder, const std::string& destinationFolder,
                      const std::string& sourceName, const std::string& destinationName);

  MessageGateway* gateway;
  ConfigXml* config;
  ESDMetaData* metaData;
  ApplicationMode mode;
  AnalyticsManager* analytics;
  // Written on the workflow's thread, read on the main thread.
  std::atomic<int32_t> exitCode{0};
  std::string previousVersion;
  std::atomic<bool> fatalErrorReported{false};
  Json::Value resourceMap;

 private:
  mutable std::mutex progressMutex_;
  std::string currentProgress_ = "0";
};
