#pragma once
// The install-location alert on screen, kept so that it can be shown again.

#include <cstdint>
#include <string>

// What the location alert's errorParam holds, for the page.
enum class ErrorParamType : int32_t {
  Default = 0,
  LowDiskSpaceDetail = 1,  // the error detail of a low-disk-space error (133)
};

struct ViewPathErrorState {
  bool isSet = false;
  bool canSkip = false;
  std::string errorCode;
  std::string alertTitle;
  std::string alertText;
  std::string leftBtnText;
  std::string rightBtnText;
  std::string errorParam;
  std::string moreInfoLink;
  std::string showAlertIcon;
  std::string installLocation;
  ErrorParamType errorParamType = ErrorParamType::Default;
};
