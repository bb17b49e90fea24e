#pragma once
// The run mode of the install engine, chosen once at start.

#include <cstdint>

enum class ApplicationMode : int32_t {
  EsdProduct = 0,           // one product from local media ("products/Driver.xml")
  EsdUninstall = 1,
  EsdUpdate = 2,
  EsdHelper = 3,            // the child, normally elevated
  EsdSuite = 4,             // a suite from local media ("products/SuiteInfo.xml")
  WXMInstall = 5,           // web install driven by the bundle's driver file
  KelpPackageDownload = 6,  // customised package download
};
