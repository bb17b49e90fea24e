#pragma once
// The package service's applications list ("applications.xml") as the
// worker reads it: the package that carries the package library ("QZQBT")
// and the desktop app's application element ("Lumora").

#include <string>

class ZQZApplicationInfo {
 public:
  // Refills the three fields from the list text; false (logged at ERROR,
  // component "ZqzApplication") when the list is unusable, and then all
  // three fields are empty.
  bool parseApplicationInfoXML(const std::string& xml);

  std::string qzqbtVersion;      // the first QZQBT package's version
  std::string qzqbtManifestUrl;  // its manifest address, made absolute with cdn/secure
  // The whole Lumora application element with a copy of the list's cdn
  // element as its last child.
  std::string lumoraApplicationXML;

 private:
  bool parse(const std::string& xml);
};
