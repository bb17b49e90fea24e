/*
 * Carries out the agent's command line. isCommandMode looks at the first argument only, and
 * runCommandMode then builds the application and lets init parse the options, which calls one
 * handler per option in the order given. Most handlers pass their value to the back-end chosen in
 * the constructor and give its status to noteStatus. That method gathers failures in failed_, from
 * which the exit status is made at the end, so one failed command does not stop those after it.
 */
#include "pluginagent/Tska.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/Option.h>

#include <cstring>
#include <iomanip>
#include <iostream>

#include "pluginagent/FerroxControlWrapper.h"
#include "pluginagent/PluginUtils.h"
#include "pluginagent/Process.h"
#include "pluginagent/TskLoader.h"
#include "pluginagent/TskaHelperUsingFerrox.h"
#include "pluginagent/TskaHelperUsingTsk.h"

// Entries include the dashes and are compared with the whole argument, so "--install=a.rpk" in
// first place does not select command mode, while "--install" followed by the path does. A new
// command needs an entry here as well as an option in defineOptions.
const std::vector<std::string> supportedCommands = {
    "--help", "--version", "--install", "--remove", "--list", "--install_for_all_from_dir",
    "--install_from_dir"};

const char* const kUseNonElevatedTskaMessage =
    "Operation is not supported in elevated mode, use command without sudo/admin \n\n";

namespace tska {
namespace {

// A failed command's status as a person reads it; the command's own line
// with the code came before it.
const char* explanationOf(int32_t status, bool libraryMissing) {
  // Decided by the caller, because the number alone does not show whether the library was absent.
  if (libraryMissing) return "The plug-in installer library could not be loaded.";
  switch (status) {
    case kFerroxNotDelivered:
      return "The desktop app could not be reached: it did not start, or its plug-in service is "
             "not running.";
    case kFerroxNoAnswer:
      return "The desktop app did not answer in time.";
    case kTskBadPackagePath:
      return "The file is not a plug-in package: its name must end in .qzx, .yky or .rpk.";
    case kTskLoggedInUserNotFound:
      return "No logged-in user was found to act for.";
    default:
      return "The plug-in installer could not carry out the request.";
  }
}

// One entry of the help text. The usage is printed after "pluginagent --", so the texts here leave
// out the dashes.
struct HelpBlock {
  const char* command;
  const char* usage;
  const char* description;
  const char* argument;
};

// The folder commands have no block.
const HelpBlock kHelpBlocks[] = {
    {"help", "help", "Display help information", ""},
    {"install", "install <extension-file-path>", "Install the extension",
     "the extension file path"},
    {"remove", "remove <extension-name>", "Remove the extension", "the extension name "},
    {"list", "list <all || product display name>",
     "List all extensions or list extensions for a specified product",
     "'all' or the product display name"},
    {"version", "version", "Display version information", ""},
};

}  // namespace

bool isCommandMode(int argc, char** argv) {
  // The null test matters because comparing a std::string with a null pointer is undefined.
  if (argc < 2 || !argv[1]) return false;
  for (const std::string& command : supportedCommands)
    if (command == argv[1]) return true;
  return false;
}

Tska::Tska() {
  if (FerroxControlWrapper::instance()->isAppInstalled(kQzdFerroxControlId))
    helper_ = std::make_shared<TskaHelperUsingFerrox>();
  else
    helper_ = std::make_shared<TskaHelperUsingTsk>();
  // Read once, so the handlers that test it agree for the whole run.
  elevated_ = tsk::utils::Process::isRunningElevated();
}

Tska::~Tska() = default;

bool Tska::usesLibrary() const {
  // Asks the helper's real type instead of keeping a second flag that would have to match the
  // constructor's choice.
  return dynamic_cast<const TskaHelperUsingTsk*>(helper_.get()) != nullptr;
}

void Tska::addOptionCallBack(Poco::Util::OptionSet& options, const std::string& fullName,
                             const std::string& shortName, const std::string& description,
                             bool required, bool repeatable,
                             const Poco::Util::OptionCallback<Tska>& callback) {
  options.addOption(Poco::Util::Option(fullName, shortName, description, required)
                        .repeatable(repeatable)
                        .callback(callback));
}

void Tska::addOptionCallBackWithParameter(Poco::Util::OptionSet& options,
                                          const std::string& fullName,
                                          const std::string& shortName,
                                          const std::string& description, bool required,
                                          bool repeatable, const std::string& argumentName,
                                          bool argumentRequired,
                                          const Poco::Util::OptionCallback<Tska>& callback) {
  options.addOption(Poco::Util::Option(fullName, shortName, description, required)
                        .repeatable(repeatable)
                        .argument(argumentName, argumentRequired)
                        .callback(callback));
}

void Tska::defineOptions(Poco::Util::OptionSet& options) {
  // The framework's own step comes first: it lets registered subsystems add their options to the
  // set.
  Poco::Util::Application::defineOptions(options);
  using Callback = Poco::Util::OptionCallback<Tska>;
  // Not repeatable: a second "--help" makes the framework throw, and runCommandMode then answers
  // kExitBadCommandLine.
  addOptionCallBack(options, "help", "", "Display help information", false, false,
                    Callback(this, &Tska::handleHelp));
  addOptionCallBack(options, "version", "", "Display version information", false, false,
                    Callback(this, &Tska::handleVersionInfo));
  // Repeatable, so "--install a.rpk --install b.rpk" calls the handler twice, in that order. The
  // argument is required, and leaving it out is a command line error, not an empty value.
  addOptionCallBackWithParameter(options, "install", "", "Install an extension", false, true,
                                 "<extension file path>", true,
                                 Callback(this, &Tska::handleInstallExtension));
  addOptionCallBackWithParameter(options, "remove", "", "Uninstall an extension", false, true,
                                 "<extension name>", true,
                                 Callback(this, &Tska::handleRemoveExtension));
  addOptionCallBackWithParameter(options, "list", "", "List extensions for a specified product",
                                 false, true, "<product display name>", true,
                                 Callback(this, &Tska::handleListByProduct));
  addOptionCallBackWithParameter(options, "install_from_dir", "",
                                 "Install extensions from directory for all machine users", false,
                                 true, "<extensions directory path>", true,
                                 Callback(this, &Tska::handlePluginInstallFromDir));
  addOptionCallBackWithParameter(options, "install_for_all_from_dir", "",
                                 "Install extensions from directory for all machine users", false,
                                 true, "<extensions directory path>", true,
                                 Callback(this, &Tska::handlePluginInstallForAllFromDir));
}

// Never reached: the program calls init only.
int Tska::main(const std::vector<std::string>&) { return Poco::Util::Application::EXIT_OK; }

void Tska::handleHelp(const std::string&, const std::string&) {
  std::cout << "Tessel Agent Tool\n\n\n";
  // Printing the help does not end the parsing, so options after "--help" still run.
  for (const HelpBlock& block : kHelpBlocks)
    std::cout << "usage:\n"
              << "\tpluginagent --" << block.usage << "\n"
              << "description: " << block.description << "\n"
              << "\t--" << block.command << std::setw(8) << "\t" << block.argument << "\n\n\n";
  std::cout.flush();
}

void Tska::handleVersionInfo(const std::string&, const std::string&) {
  std::cout << "Tessel Agent Tool" << std::endl << "Version : " << kTskaVersion << std::endl;
}

void Tska::handleInstallExtension(const std::string&, const std::string& value) {
  // Refused before the back-end is asked. Returning normally, with failed_ set, lets later options
  // run while the exit status still shows the failure.
  if (elevated_) {
    std::cout << kUseNonElevatedTskaMessage << std::flush;
    failed_ = true;
    return;
  }
  std::cout << "Installing extension with file path = " << value << std::endl;
  noteStatus(helper_->invokeInstallAPI(value), usesLibrary());
}

void Tska::handleRemoveExtension(const std::string&, const std::string& value) {
  if (elevated_) {
    std::cout << kUseNonElevatedTskaMessage << std::flush;
    failed_ = true;
    return;
  }
  std::cout << "Removing " << value << std::endl;
  noteStatus(helper_->invokeUninstallAPI(value), usesLibrary());
}

void Tska::handleListByProduct(const std::string&, const std::string& value) {
  // Not elevated, the chosen back-end is asked first. Only two of its statuses, list refused and
  // not delivered, go on to the library below; any other one, failure or success, is final and is
  // noted here.
  if (!elevated_) {
    const int32_t status = helper_->invokeListAPI(value);
    if (status != kFerroxListRefused && status != kFerroxNotDelivered) {
      noteStatus(status, usesLibrary());
      return;
    }
  }
  // Elevated, or refused by the desktop app: the library lists, as the
  // logged-in user when elevated (in a child that drops to that user).
  int32_t status = 0;
  // Not elevated, the job runs in this process and the call gives 0, so a negative value here
  // means that the elevated case found no user to drop to. The job's own result comes back
  // separately in status.
  const int32_t dropped = tsk::utils::Process::runAsLoggedInUserIfElevated(
      [&] {
        // Made inside the job, so that in the elevated case it is built in the child, after the
        // drop, and not with root's ids.
        TskaHelperUsingTsk library;
        return library.invokeListAPI(value);
      },
      status);
  if (dropped < 0) {
    std::cout << "Failed to fetch logged in user \n" << std::flush;
    noteStatus(dropped);
    return;
  }
  noteStatus(status, true);
}

void Tska::handlePluginInstallFromDir(const std::string&, const std::string& value) {
  // The folder commands do not test elevated_, so they reach the helper in elevated mode too.
  noteStatus(helper_->invokeInstallFromDir(value), true);
}

void Tska::handlePluginInstallForAllFromDir(const std::string&, const std::string& value) {
  noteStatus(helper_->invokeInstallForAllFromDir(value), true);
}

void Tska::noteStatus(int32_t status, bool viaLibrary) {
  // Zero and positive numbers count as success. A failure sticks, since nothing sets failed_ back:
  // statuses 0, -410, 0 in one run still end in kExitCommandFailed.
  if (status >= 0) return;
  failed_ = true;
  // The library's loader answers -1 when it is absent; the desktop app may
  // answer -1 too, so only a run through the library asks the loader.
  const bool libraryMissing =
      viaLibrary && status == kTskLibraryUnavailable && !TskLoader::instance().loaded();
  // Sends out the command's own line first, so that the explanation follows it when both streams
  // go to one terminal.
  std::cout.flush();
  std::cerr << explanationOf(status, libraryMissing) << " (status " << status << ")" << std::endl;
}

int runCommandMode(int argc, char** argv) {
  // Reference counted by the framework, and its destructor is protected, so it lives on the heap.
  // The AutoPtr takes over the first reference and releases it on each way out.
  Poco::AutoPtr<Tska> application = new Tska;
  // init wants writable char pointers, so it gets copies and the caller's argv stays as it was.
  // The pointers lead into these strings, which must neither change nor go away before init
  // returns.
  std::vector<std::string> texts(argv, argv + argc);
  std::vector<char*> arguments;
  for (std::string& text : texts) arguments.push_back(text.data());
  // Ends the array as argv itself ends; argc does not count it.
  arguments.push_back(nullptr);
  try {
    // Parsing and running are one step here, so a framework exception thrown inside a handler is
    // caught below as well.
    application->init(argc, arguments.data());
  } catch (const Poco::Exception& exception) {
    application->logger().log(exception);
    // Takes precedence over a failed command: if the first option failed and the second cannot be
    // read, the answer is 2 and not 1.
    return kExitBadCommandLine;
  }
  return application->anyCommandFailed() ? kExitCommandFailed : 0;
}

}  // namespace tska
