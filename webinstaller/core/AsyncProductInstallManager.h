#pragma once
// AsyncProductInstallManager: the products that install after the desktop
// app. From local media the elevated copy runs the setup tool once per entry
// of the media's product list; in a web install the desktop service reports
// its installs as deployment events, which become progress on the page and
// workflow states. The application context owns one.

#include <cstdint>
#include <string>
#include <vector>

namespace webinstaller {

class AsyncProductInstallManager {
 public:
  // One parsed deployment event.
  struct AsyncProgressMessage {
    std::string productCode;
    int eventType = -1;  // 0 Start, 1 Progress, 2 End, 3 Error, -1 any other
    int progress = 0;
  };

  AsyncProductInstallManager() = default;
  ~AsyncProductInstallManager() = default;
  AsyncProductInstallManager(const AsyncProductInstallManager&) = delete;
  AsyncProductInstallManager& operator=(const AsyncProductInstallManager&) = delete;

  // Local media's products folder.
  void setProductsFolder(const std::string& folder) { productsFolder = folder; }
  // The entries of the product list; 0 when there is none.
  int parseProductsXml();
  // The setup tool for every entry, one after another; true when all installed.
  bool installAsyncProducts();
  bool isAsyncInstallSupported();
  // A deployment event's payload from the message bus.
  void processAsyncMessage(const std::string& payload);

  std::string productsFolder;
  std::vector<std::string> driverXmlPaths;
  // The setup tool's status of the first entry that failed (1 when it could
  // not run); 0 while every entry installed.
  int32_t failureCode = 0;
};

}  // namespace webinstaller
