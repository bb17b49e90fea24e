#pragma once
// meridot::Session: the process-wide root of the analytics SDK: the session
// GUID, the default logger, the session configuration, the network monitor,
// the identity manager, the transfer engine over the host's HTTP callbacks,
// the registered ingest configurations and the ingest instances.
//
// Lock order: the instance lock (recursive, held while calling into
// instances) before the state lock (short copies, the engine's creation).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "analytics/meridot-ingest/event/MetaEvent.h"
#include "analytics/meridot-ingest/instance/IngestInstance.h"
#include "analytics/meridot-ingest/session/IdentityManager.h"
#include "analytics/meridot-ingest/session/SessionConfigProvider.h"
#include "analytics/meridot-ingest/session/State.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/network/NetworkMonitor.h"
#include "analytics/meridot-internal/meridot-core/transfer/TransferEngine.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"
#include "analytics/meridot-service/config/IngestConfig.h"

namespace meridot {

class Session {
 public:
  using TextMap = std::unordered_map<std::string, std::string>;
  using ErrorCallback = void (*)(meridot_error);
  // Makes the instance of a config GUID (common data, error callback).
  using InstanceFactory = std::function<std::shared_ptr<IngestInstance>(
      const std::string&, const std::string&, ErrorCallback)>;

  // The session, built on first use; callers racing the first one wait.
  static Session& getInstance();
  // The session, or null when none exists; never builds one.
  static Session* getInstanceIfExists();
  // Destroys the session, when there is one.
  static void resetInstance();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string getSessionGuid();
  TextMap getVrtProfile();
  void setHostCommonData(TextMap data);
  TextMap getHostCommonData();

  // The first registration of a GUID is kept.
  void setIngestConfig(const std::string& configGuid, service::config::ingest::Config config);
  // The registered configuration, else the built-in one.
  service::config::ingest::Config getIngestConfig(const std::string& configGuid);
  // The GUID's instance, made first when it has none.
  void startIngest(const std::string& configGuid, const std::string& commonData,
                   ErrorCallback onError, IngestInstance** out);
  std::shared_ptr<IngestInstance> createIngestInstance(const std::string& configGuid,
                                                       const std::string& commonData,
                                                       ErrorCallback onError);
  bool hasIngestInstance(const IngestInstance* instance);

  SessionConfigProvider& getConfigProvider() { return configProvider_; }
  IdentityManager& getIdentityManager() { return identityManager_; }
  // Made on first use (createEngine's exceptions pass on, nothing stored).
  std::shared_ptr<transfer::TransferEngine> getTransferEngine();

  void setOnline();
  void updateState();
  State getClientPreferredState();
  State getNetState();
  State getIdentityState(meridot_consent consent, meridot_environment environment);

  // Deferred on the session's queue, to one instance (none: dropped).
  void reportError(meridot_error error);
  void logMetaEvent(const MetaEvent& event);
  // Deferred, to every instance.
  void updateOrnData(std::shared_ptr<service::orn::Profile> profile);
  void onTransferError(std::error_code error, const std::string& message);
  void onNetworkStateChange(NetworkState state);
  void onLogPurge(const std::string& reason, uint64_t count, uint64_t bytes);
  service::config::session::Config onFetchConfig();
  void onConfigUpdate();

  // For tests: what createIngestInstance uses instead of the real
  // instance; empty restores it.
  static void setInstanceFactory(InstanceFactory factory);

 private:
  Session();
  ~Session();

  SerialQueue queue_;
  std::recursive_mutex instanceMutex_;
  std::mutex stateMutex_;
  TextMap hostCommonData_;
  std::string sessionGuid_;
  TextMap vrtProfile_;
  std::atomic<bool> online_{false};
  LogManager logManager_;
  SessionConfigProvider configProvider_;
  std::shared_ptr<transfer::TransferEngine> engine_;
  // The engine outlives the session where a transfer holds it: its error
  // callback reaches the session only while this says it lives.
  struct Life {
    std::mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  std::unique_ptr<NetworkMonitor> networkMonitor_;
  std::mutex monitorMutex_;  // a queued transfer error against the monitor's end
  IdentityManager identityManager_;
  std::map<std::string, std::shared_ptr<IngestInstance>> instances_;
  std::map<std::string, service::config::ingest::Config> ingestConfigs_;
};

// The real instance of a config GUID (the ingest instance library).
std::shared_ptr<IngestInstance> makeIngestInstance(const std::string& configGuid,
                                                   const std::string& commonData,
                                                   Session::ErrorCallback onError);

}  // namespace meridot
