/*
 * Splits program arguments into a map of key to value, logs what it meets on the way, and can
 * write the map out as XML. Parsing and setValueForArgument fill the same map, which the lookups
 * and getArgumentsXML read. The order of calls matters: parsing keeps an entry that is already
 * there, while setValueForArgument replaces it. Two local helpers guard what leaves the class, one
 * for log text and one for element names. Nothing here locks the map, so threads sharing a parser
 * must take turns.
 */
#include "utility-services/commandline/CommandLineParser.h"

#include "utility/LogHooks.h"
#include "utility/XMLParser1.h"
#include "utility/LogSecrets.h"
#include "utility/LogText.h"

namespace KIVAUtils {
namespace {

constexpr const char* kComponent = "CommandLineParser";

// The argument as it may be logged: the value of a user-name or password
// option is masked, and control characters are escaped (an elevated copy
// logs what its unprivileged starter put on its command line).
std::string loggable(const std::string& argument) {
  const size_t equals = argument.find('=');
  // Without "=" or with nothing after it there is no value to mask, so the whole text is shown.
  if (equals == std::string::npos || equals + 1 == argument.size())
    return kiva::escapeControlCharacters(argument);
  std::string key = argument.substr(0, equals);
  // All leading hyphens go, not just two, so "-key=v" and "key=v" are masked as well, although the
  // parser rejects them: they are logged before that check.
  key.erase(0, key.find_first_not_of('-'));
  if (!kiva::isSecretArgumentKey(key)) return kiva::escapeControlCharacters(argument);
  return kiva::escapeControlCharacters(argument.substr(0, equals + 1)) + "****";
}

// An XML element name: a letter, "_" or a non-ASCII byte first, then also
// digits, "-" and ".". Anything else (blanks, "<", "=") would break the
// document the name is put in.
bool isElementName(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, a non-ASCII byte would be negative and fail the test for 0x80 and
    // above.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
    // "a-1" passes, while "1a" fails at index 0, where a digit is not yet allowed.
    if (!letter && !(i > 0 && later)) return false;
  }
  return true;
}

}  // namespace

CommandLineParser::CommandLineParser() : logger_(nullptr) {}

CommandLineParser::~CommandLineParser() = default;

bool CommandLineParser::parseCommandLineArguments(int32_t argc, const char* const* argv) {
  UtilLog(logger_, 30, kComponent,
          "Parsing the command line provided. Number of command line arguments is %d", argc);
  if (argc <= 0) {
    UtilLog(logger_, 50, kComponent,
            "Argument count is zero. There should be at least one i.e. name of application.");
    return false;
  }
  if (!argv) return false;
  UtilLog(logger_, 20, kComponent,
          "First command line argument is %s, Assuming the first argument to be executable "
          "address ignoring it.",
          kiva::escapeControlCharacters(argv[0] ? argv[0] : "").c_str());
  for (int32_t i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string argument = argv[i];
    const std::string shown = loggable(argument);
    UtilLog(logger_, 20, kComponent, "Argument specified is %s", shown.c_str());
    // Tested before the search for "=", so a serial number causes no error line.
    if (argument.compare(0, 4, "-psn") == 0) continue;
    // The first "=" splits: "--url=p?a=1" gives the key "--url" and the value "p?a=1".
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) {
      UtilLog(logger_, 50, kComponent, "The argument does not contain any \"=\"");
      continue;
    }
    std::string key = argument.substr(0, equals);
    const std::string value = argument.substr(equals + 1);
    if (key.compare(0, 2, "--") != 0) {
      UtilLog(logger_, 50, kComponent,
              "The \"--\" is not there for the argument. Every argument should have \"--\"");
      continue;
    }
    key.erase(0, 2);
    if (key.empty() || value.empty()) {
      UtilLog(logger_, 50, kComponent, "The argument key or value is empty for %s",
              shown.c_str());
      continue;
    }
    // The map outlives one call, so a key from an earlier parse or from setValueForArgument also
    // counts as given.
    if (arguments_.count(key)) {
      UtilLog(logger_, 50, kComponent, "The argument %s already sepecified",
              kiva::escapeControlCharacters(key).c_str());
      continue;
    }
    arguments_[key] = value;
  }
  // Rejected arguments do not change the result; they are only logged.
  return true;
}

bool CommandLineParser::hasArgument(const std::string& key) const {
  return arguments_.count(key) != 0;
}

bool CommandLineParser::getValueForArgument(const std::string& key, std::string& value) const {
  auto it = arguments_.find(key);
  if (it == arguments_.end()) return false;
  value = it->second;
  return true;
}

}  // namespace KIVAUtils

namespace KIVAUtils {

bool CommandLineParser::setValueForArgument(const std::string& key, const std::string& value) {
  if (key.empty() || value.empty()) return false;
  arguments_[key] = value;
  return true;
}

bool CommandLineParser::getArgumentsXML(std::string& xml) const {
  XMLParser1 document;
  ZDNode root = nullptr;
  if (document.initWithXMLString("<CommandLineArguments/>") && document.getRootNode(root)) {
    // A key such as "bad key" may be in the map, since neither way of filling it checks for
    // element names.
    for (const auto& [key, value] : arguments_)
      if (isElementName(key)) document.addChildToNode(key, value, root);
  }
  document.getXMLString(xml);
  return true;
}

}  // namespace KIVAUtils
