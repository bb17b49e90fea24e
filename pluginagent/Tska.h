#pragma once
// The agent's command mode on POCO's application framework: every option of
// the command line runs its handler in turn while the framework's init
// parses them; run is never called.

#include <Poco/Util/Application.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionSet.h>

#include <memory>
#include <string>
#include <vector>

#include "pluginagent/TskaHelper.h"

// The accepted first arguments of command mode, in order.
extern const std::vector<std::string> supportedCommands;

// Printed instead of installing or removing when the agent runs elevated.
extern const char* const kUseNonElevatedTskaMessage;

namespace tska {

// True when the first argument after the program path is, byte for byte,
// one of supportedCommands.
bool isCommandMode(int argc, char** argv);

class Tska : public Poco::Util::Application {
 public:
  // The back-end is chosen here, once: the bus when the desktop app is
  // installed, else the plug-in installer library.
  Tska();

 protected:
  ~Tska() override;
  void defineOptions(Poco::Util::OptionSet& options) override;
  int main(const std::vector<std::string>& args) override;

 private:
  void addOptionCallBack(Poco::Util::OptionSet& options, const std::string& fullName,
                         const std::string& shortName, const std::string& description,
                         bool required, bool repeatable,
                         const Poco::Util::OptionCallback<Tska>& callback);
  void addOptionCallBackWithParameter(Poco::Util::OptionSet& options, const std::string& fullName,
                                      const std::string& shortName,
                                      const std::string& description, bool required,
                                      bool repeatable, const std::string& argumentName,
                                      bool argumentRequired,
                                      const Poco::Util::OptionCallback<Tska>& callback);

  void handleHelp(const std::string& name, const std::string& value);
  void handleVersionInfo(const std::string& name, const std::string& value);
  void handleInstallExtension(const std::string& name, const std::string& value);
  void handleRemoveExtension(const std::string& name, const std::string& value);
  void handleListByProduct(const std::string& name, const std::string& value);
  void handlePluginInstallFromDir(const std::string& name, const std::string& value);
  void handlePluginInstallForAllFromDir(const std::string& name, const std::string& value);

  // A negative status fails the run and says why on standard error;
  // `viaLibrary`: the plug-in installer library gave it.
  void noteStatus(int32_t status, bool viaLibrary = false);
  bool usesLibrary() const;

  std::shared_ptr<TskaHelper> helper_;
  bool elevated_ = false;
  bool failed_ = false;

 public:
  bool anyCommandFailed() const { return failed_; }
};

// The exit status of command mode: 0 when every command worked.
inline constexpr int kExitCommandFailed = 1;
inline constexpr int kExitBadCommandLine = 2;

// Command mode: parses and runs every option; a framework error is written
// through the application's logger. 0 when every command worked, else
// kExitCommandFailed, or kExitBadCommandLine when the options could not be
// read (those before the bad one ran).
int runCommandMode(int argc, char** argv);

}  // namespace tska
