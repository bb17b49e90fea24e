#include "core/CoreExternal.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "analytics/tenra/Executors.h"
#include "core/Applet.h"
#include "core/AppletManager.h"
#include "core/CoreCommandHandler.h"
#include "core/CoreLog.h"
#include "core/ExternalGateway.h"
#include "core/PropertyBinder.h"
#include "core/RemoteHelpersLifecycleMgr.h"
#include "platform/processes/Processes.h"
#include "utility/LogHooks.h"
#include "utility/XMLParser2.h"

namespace CoreExternal {

namespace {
// How long finalize waits for the programs it started to end.
constexpr std::chrono::seconds kReapingGrace{5};
// The parsed init XML, kept for the start-up callback.
std::unique_ptr<KIVAUtils::XMLParser2> gInitXml;
}  // namespace

int32_t initialize(const char* initXml, InitializationStructure* init) {
  if (!initXml || !init) return 0;
  ExternalGateway::OpenEntries();
  kLogMessageFnPtr = init->logMessageFn;
  KIVAUtils::SetLogger(init->logMessageFn, nullptr);
  core::log(core::kInfo, "CoreExternal", "initialize: version: %s", kCoreVersion);
  auto parser = std::make_unique<KIVAUtils::XMLParser2>();
  if (!parser->initWithXMLString(initXml)) {
    core::log(core::kWarn, "CoreExternal", "Initialization xml is not proper!");
    return 0;
  }
  const int32_t host = ExternalGateway::GetInstance()->registerHost(initXml, init);
  if (host != 1) return host;
  CoreCommandHandler::GetInstance();
  RemoteHelpersLifecycleMgr::GetInstance();
  // Made now rather than at its first command, so that finalize finds it.
  PropertyBinder::GetInstance();
  gInitXml = std::move(parser);
  return AppletManager::GetInstance()->initialize(*gInitXml, &onCoreExtensionsReady);
}

void onCoreExtensionsReady() {
  if (!ExternalGateway::GetInstance()->GetHostHandlerObject().isServiceInstanceProcess()) return;
  CoreCommandHandler::GetInstance()->registerWithCmdCntr();
  if (gInitXml) RemoteHelpersLifecycleMgr::GetInstance()->startManagerWorkflow(*gInitXml);
}

const char* processMessage(MessageStruct* message, MessageReleaseFn* release) {
  return ExternalGateway::processMessageFromOutside(message, release);
}

bool finalize() {
  // What the applets and the bus hand core while it ends calls back into it
  // on this thread.
  const ExternalGateway::InsideModule inside;
  // Queued work may still notify the property bindings: it ends before they go.
  ExternalGateway::GetInstance()->getProcessor().drain();
  bool result = PropertyBinder::Finalize();
  bool service = ExternalGateway::GetInstance()->GetHostHandlerObject().isServiceInstanceProcess();
  // Made by initialize in every process, it serves only the service instance.
  const bool helpersEnded = RemoteHelpersLifecycleMgr::Finalize();
  if (service) result = helpersEnded && result;
  // From here nothing from outside starts work: the host's other threads and
  // the bus deliveries still under way end first, then the queued work, which
  // may still call into an applet or its reply's release function, before
  // the applets and the core extensions (with their bus end point) go.
  ExternalGateway::CloseEntries();
  ExternalGateway::GetInstance()->getProcessor().close();
  result = AppletManager::Finalize() && result;
  Applet::ForgetKeptModules();
  result = CoreCommandHandler::Finalize() && result;
  result = ExternalGateway::Finalize() && result;
  gInitXml.reset();
  // The threads run the module's code, which goes when the host unloads it.
  tenra::detail::join_threads();
  // The helpers were told to quit: their reapers end once they have.
  if (const size_t left = lumora::platform::processes::endBackgroundReaping(kReapingGrace))
    core::log(core::kWarn, "CoreExternal", "finalize: %zu child processes left unreaped", left);
  return result;
}

}  // namespace CoreExternal
