/*
 * Turns the algorithm name in a validation file into a validator filled from that file.
 * createFromPath reads the name, createFromType picks the class for it, and the new object then
 * loads the same path, so the caller gets a filled validator or null. The factory's logger is
 * handed on to the parser and to the validator.
 */
#include "utility-services/validators/ValidatorFactory.h"

#include "utility/LogHooks.h"
#include "utility/XMLParser1.h"

namespace {

// The format needs exactly one %s, because value is the single argument passed on. Without a
// logger of its own the factory uses the hook function, then the global logger.
void factoryLog(kiva::AbstractLogger* logger, int32_t level, const char* operation,
                const char* format, const std::string& value) {
  if (!logger && kivaUtilsLogMessageFnPtr) {
    kivaUtilsLogMessageFnPtr(level, "KIVAUtils", "ValidatorFactory", "", operation, format,
                             value.c_str());
    return;
  }
  if (!logger) logger = kivaUtilsLogger;
  if (logger) logger->log(level, "ValidatorFactory", operation, format, value.c_str());
}

}  // namespace

std::unique_ptr<ValidatorBase> ValidatorFactory::createFromType(const std::string& type) {
  factoryLog(logger_, 30, "", "createFromType Validator type is %s", type);
  std::unique_ptr<ValidatorBase> validator;
  if (type == "TYPE2")
    validator = std::make_unique<SHA256Validator>();
  else if (type == "TYPE1")
    validator = std::make_unique<MD5Validator>();
  else
    factoryLog(logger_, 40, "createFromType", "Validator type (%s) is not defined", type);
  if (validator) validator->setLogger(logger_);
  return validator;
}

std::unique_ptr<ValidatorBase> ValidatorFactory::createFromPath(const std::string& validationPath) {
  try {
    std::string algorithm;
    {
      // The parser is gone at the end of this block, before initialize is given the same path.
      KIVAUtils::XMLParser1 xml(logger_);
      if (!xml.initWithXMLPath(validationPath) ||
          !xml.stringValueForXQuery("//validationInfo/algorithm", algorithm))
        return nullptr;
    }
    auto validator = createFromType(algorithm);
    if (!validator) return nullptr;
    if (!validator->initialize(validationPath)) {
      factoryLog(logger_, 40, "createFromPath", "Validator could not be initialized%s", "");
      return nullptr;
    }
    return validator;
  } catch (const std::exception&) {
    return nullptr;
  }
}
