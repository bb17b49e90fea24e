/*
 * Holds one request header as a name and a value, stored and handed back exactly as given, so
 * whoever fills them in must see to valid characters and line ends.
 */
#pragma once
// One request header of the download engine.

#include <string>

#include "download/engine/Private.h"

class HTTPHeader {
 public:
  HTTPHeader() = default;
  HTTPHeader(std::string name, std::string value)
      : headerName_(std::move(name)), headerValue_(std::move(value)) {}
  const std::string& headerName() const { return headerName_; }
  void setHeaderName(const std::string& name) { headerName_ = name; }
  const std::string& headerValue() const { return headerValue_; }
  void setHeaderValue(const std::string& value) { headerValue_ = value; }

 private:
  std::string headerName_;
  std::string headerValue_;
};
