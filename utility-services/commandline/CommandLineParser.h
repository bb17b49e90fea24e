#pragma once
// Program arguments of the form "--key=value" as a map of key to value. The
// first argument (the program) and process serial numbers ("-psn...") are
// skipped; anything else not of that form is logged and ignored, and the
// first value given for a key wins.

#include <cstdint>
#include <map>
#include <string>

namespace KIVAUtils {

class CommandLineParser {
 public:
  CommandLineParser();
  ~CommandLineParser();

  // Adds the arguments to the map (which is not cleared first). False only
  // for a count of 0 or less (or no array).
  bool parseCommandLineArguments(int32_t argc, const char* const* argv);
  bool hasArgument(const std::string& key) const;
  // False, with `value` untouched, for an unknown key.
  bool getValueForArgument(const std::string& key, std::string& value) const;
  // Adds or replaces an argument; false, changing nothing, when the key or
  // the value is empty.
  bool setValueForArgument(const std::string& key, const std::string& value);
  // The arguments as a "<CommandLineArguments>" document, one element per
  // argument in key order named after the key with the value as text. A key
  // that cannot name an element is left out. Always true.
  bool getArgumentsXML(std::string& xml) const;
  // The arguments in key order.
  const std::map<std::string, std::string>& getArguments() const { return arguments_; }

 private:
  std::map<std::string, std::string> arguments_;
  void* logger_;
};

}  // namespace KIVAUtils
