#pragma once
// Packages on the simulator, as the package service publishes them: for each
// package an archive (or any asset file), its validation XML (per-segment
// digests), and a manifest that names both by absolute https addresses on
// this simulator; and the application list at /applications. The asset and
// the validation file are fixture files under
// <fixturesDir>/packages/<name>/, so they are served with ranges and ETags;
// GET /packages/<name>/manifest.xml answers the manifest.
//
// Variants for tests: an asset address on plain http, a relative one (put
// behind the manifest's own folder by the client) or one relative to a CDN
// base (asset_rel_path), and a manifest without actions.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "testing/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

struct PackageFixture {
  enum class AssetAddress { Absolute, PlainHttp, Relative, CdnRelative };

  std::string name;             // folder and manifest name
  std::string fileName;         // the asset's file name, e.g. "pkg.zip"
  std::string assetType = "ZIP";
  std::string content;          // the asset's bytes
  uint64_t segmentSize = 2097152;
  std::string algorithm = "TYPE2";  // TYPE1 (MD5) or TYPE2 (SHA-256)
  AssetAddress address = AssetAddress::Absolute;
  bool extractAction = true;
  uint64_t statedSize = 0;      // the manifest's asset_size; 0: the content's size
};

class PackageService {
 public:
  // Adds the manifest route to `simulator`; the route may outlive this object.
  PackageService(ServicesSimulator& simulator, const std::string& fixturesDir);

  // Writes the asset and its validation file (after start(): the manifest
  // names the simulator's port); false when they cannot be written.
  bool addPackage(const PackageFixture& package);

  // GET /applications (with any query) answers `xml`, the package
  // service's application list; before the first call it answers 404.
  void setApplicationList(const std::string& xml);
  std::string applicationListURL() const;  // <base>/applications

  // https://127.0.0.1:<port>/packages/<name>/manifest.xml
  std::string manifestURL(const std::string& name) const;
  std::string manifestXML(const std::string& name) const;
  std::string validationXML(const std::string& name) const;
  // Where the asset file lies on disk.
  std::string assetPath(const std::string& name) const;

  // The manifest of a package whose files lie below <baseURL>/packages/<name>/
  // (any server: the simulator, or nginx serving the same folder).
  static std::string makeManifestXML(const PackageFixture& package, const std::string& baseURL);
  // The validation XML of `content` in segments of `segmentSize`.
  static std::string makeValidationXML(const std::string& content, uint64_t segmentSize,
                                       const std::string& algorithm);

  struct State {
    std::mutex mutex;
    std::map<std::string, PackageFixture> packages;
    std::map<std::string, std::string> validation;
    std::string baseURL;
    std::optional<std::string> applicationList;
  };

 private:
  ServicesSimulator& simulator_;
  std::string fixturesDir_;
  std::shared_ptr<State> state_;
};

}  // namespace lumora::standins::sim
