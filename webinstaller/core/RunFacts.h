#pragma once
// The facts of the run that the classes below the application context read
// of it, and the configuration store it holds: all they take of it. The
// context defines these (ApplicationContext.cpp); each reads the context's
// member at the call.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "utility/LogHooks.h"

namespace kiva {
class Logger;
}  // namespace kiva

namespace webinstaller {

class ConfigXml;
class UserProfile;

namespace run {

ConfigXml& config();
bool stubMode();
bool silentMode();
bool testRun();
// This process is the elevated child; it has administrator rights.
bool childProcess();
bool adminMode();
// Set once the run is to end; the workflow thread watches it.
const std::atomic<bool>& quitRequested();
bool updateMode();
int32_t installMode();
int32_t osArchitecture();
std::string workflowId();
std::string installerWorkflowId();
// The desktop app's version, under valuesLock.
std::string zqzVersion();
bool hasViewMediator();
// Null where the interface made none.
UserProfile* userProfile();
// Under valuesLock.
void proxyCredentials(std::string& user, std::string& password);
// The one fact they write: when the page last showed a screen.
void setScreenShownTime(int64_t seconds);
// The run's log, for a library that writes through a logger of its own.
kiva::Logger* logger();
// The run's temporary folder, created on first use; empty where that failed.
std::string tempLocation();
// The run's log function: a library handed it logs into the run's log.
KIVALogMessageFnPtr logFunction();
// Guards the values the gateway's reader thread writes.
std::mutex& valuesLock();

}  // namespace run
}  // namespace webinstaller
