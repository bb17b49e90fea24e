#pragma once
// Hands a double-clicked plug-in package to the desktop app: a deep-link
// message when it runs, else a launch with the same route.

#include <string>

namespace tska {

class DoubleClickHandler {
 public:
  // True when the package was handed over; nothing is sent for a file that
  // is no ".qzx" package or whose path holds a double quote.
  static bool handleRequest(const std::string& path);
};

}  // namespace tska
