#pragma once
// The validated settings of one download, made from the caller's input and
// preferences; every other part of the engine reads its settings here.

#include <cstdint>
#include <string>
#include <vector>

#include "download/engine/DLEInterface.h"
#include "download/engine/HTTPHeader.h"
#include "download/engine/Private.h"

class DLEPreference {
 public:
  DLEPreference();

  // Clamps and merges `preferences` into the current ones; always true.
  bool setPreference(const DLEPrefStruct& preferences);
  // The input's preferences, address, names and flags; false when the address
  // is empty or no file name can be had.
  bool init(const DLEInputStruct& input);

  // Rebuilds the request header list from the header map.
  void constructCustomHTTPHeaders();
  // The request header list, null when there are no custom headers.
  const std::vector<HTTPHeader>* getCustomHTTPHeaders() const;
  // Adds one header to the list only (the single stream's "Accept-Encoding").
  void addCustomHTTPHeader(const std::string& name, const std::string& value);

  DLEPrefStruct preferences;
  std::string downloadFolder;  // targetFolder + "/", or empty
  std::string tempFileName;    // file name + ".zordownload"
  std::string fileName;
  std::string serverFullPath;
  std::string host;  // without port
  std::string path;  // without its leading "/"
  std::string headCallFullPath;
  std::string headCallPath;
  std::string userAgent;
  uint64_t port = 80;
  int32_t useHTTPS = 0;
  bool resumeEnabled = true;
  bool adaptiveControl = true;
  bool isSingleStreamFileDownload = false;
  bool startFromScratch = true;
  bool noRetrialOnSpecificHTTPErrors = false;
  uint64_t maxRetryAfterSeconds = 60;

 private:
  std::vector<HTTPHeader> requestHeaders_;
};
