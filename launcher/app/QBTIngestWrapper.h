#pragma once
// The launcher's ingest client. Only the calls the start-up and the state
// machine make are declared; the client's issue gives their bodies (until
// then each logs what it was asked and sends nothing).

#include <map>
#include <memory>
#include <string>

#include "utility-services/Logger.h"

class QBTSessionProxy;

class QBTIngestWrapper {
 public:
  static QBTIngestWrapper* getInstance();
  // Destroys the client; the next getInstance makes a new one.
  static void finalize();

  bool init(QBTSessionProxy* session);
  void setCountryCode(const std::string& code);
  void setOrnEnvironment(const std::string& environment);
  void setProxy(const std::string& user, const std::string& password);
  void sendQBTErrorEvent(QBTSessionProxy* session, const std::string& code);
  void sendQBTDownloadEvent(const std::string& subtype, QBTSessionProxy* session,
                            const std::map<std::string, std::string>& values);
  void sendQBTInstallEvent(const std::string& subtype, QBTSessionProxy* session,
                           const std::map<std::string, std::string>& values);

 private:
  QBTIngestWrapper();
  std::unique_ptr<kiva::Logger> logger_;
};
