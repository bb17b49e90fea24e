#pragma once
// Loading and unloading another native applet through the core module.

#include <string>

class CoreHelper {
 public:
  std::string loadNativeApplet(const std::string& appletID, const std::string& appletVersion);
  std::string unloadNativeApplet(const std::string& appletID, const std::string& appletVersion);
  // <applet appletID=".." appletVersion=".."/>
  std::string createLoadUnloadXMLData(const std::string& appletID, const std::string& appletVersion);

 private:
  std::string first_;
  std::string second_;
};
