#pragma once
// Creates the validator that a validation file's algorithm names.

#include <memory>
#include <string>

#include "utility-services/validators/ValidatorBase.h"

class ValidatorFactory {
 public:
  ValidatorFactory() = default;

  // An initialised validator for the validation file, or null.
  virtual std::unique_ptr<ValidatorBase> createFromPath(const std::string& validationPath);
  // "TYPE1" (MD5) or "TYPE2" (SHA-256), exact case; not initialised.
  virtual std::unique_ptr<ValidatorBase> createFromType(const std::string& type);
  virtual ~ValidatorFactory() = default;

  void setLogger(kiva::AbstractLogger* logger) { logger_ = logger; }

 private:
  kiva::AbstractLogger* logger_ = nullptr;
};
