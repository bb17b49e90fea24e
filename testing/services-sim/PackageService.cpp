/*
 * Publishes package fixtures by writing the asset and its validation file to disk and building the
 * manifest anew for each request. addPackage does the writing, then registers the package in the
 * shared State, where the manifest route and the lookup methods find it under the mutex. The two
 * XML builders are static and depend on their arguments alone, so they also work without a running
 * service. The routes hold the State only weakly, unlike the object itself.
 */
#include "testing/services-sim/PackageService.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/SHA2Engine.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace lumora::standins::sim {
namespace {

// Serves both as URL prefix and as folder below the fixtures directory, so a file's place on disk
// matches the address written in the manifest.
constexpr const char* kPrefix = "/packages/";

// Only "TYPE1" selects MD5; any other name falls through to SHA-256, while the validation XML
// still carries the name as given.
std::string digestOf(const std::string& algorithm, const char* data, size_t size) {
  if (algorithm == "TYPE1") {
    Poco::MD5Engine engine;
    engine.update(data, size);
    return Poco::DigestEngine::digestToHex(engine.digest());
  }
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(data, size);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

bool writeFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  // The error code is not examined: if the folder could not be made, the stream does not open and
  // the result is false.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

}  // namespace

std::string PackageService::makeManifestXML(const PackageFixture& p, const std::string& baseURL) {
  const std::string folder = std::string(kPrefix) + p.name;
  std::string asset;
  switch (p.address) {
    case PackageFixture::AssetAddress::Absolute:
      asset = "<asset_path>" + baseURL + folder + "/" + p.fileName + "</asset_path>";
      break;
    case PackageFixture::AssetAddress::PlainHttp: {
      std::string plain = baseURL;
      if (plain.compare(0, 8, "https://") == 0) plain = "http://" + plain.substr(8);
      asset = "<asset_path>" + plain + folder + "/" + p.fileName + "</asset_path>";
      break;
    }
    case PackageFixture::AssetAddress::Relative:
      // Carries no package folder, only a slash and the file name, so the client has to supply the
      // rest.
      asset = "<asset_path>/" + p.fileName + "</asset_path>";
      break;
    case PackageFixture::AssetAddress::CdnRelative:
      asset = "<asset_rel_path>" + folder + "/" + p.fileName + "</asset_rel_path>";
      break;
  }
  // A nonzero stated size wins over the real one, which lets a manifest disagree with its asset on
  // purpose.
  const uint64_t size = p.statedSize ? p.statedSize : p.content.size();
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest><version>1.0</version>"
                    "<asset_list><asset><asset_type>" + p.assetType + "</asset_type>"
                    "<validation_data>" + baseURL + folder + "/validation.xml</validation_data>" +
                    asset + "<sequence_no>1</sequence_no><asset_size>" + std::to_string(size) +
                    "</asset_size><actions>";
  // Without the action the <actions> element is still written, but empty.
  if (p.extractAction)
    xml += "<action><name>extract</name><type>1</type><sequence_no>1</sequence_no></action>";
  xml += "</actions></asset></asset_list></manifest>\n";
  return xml;
}

std::string PackageService::makeValidationXML(const std::string& content, uint64_t segmentSize,
                                              const std::string& algorithm) {
  if (segmentSize == 0) segmentSize = 2097152;
  // Rounds up. With 5000000 bytes and segments of 2097152 this gives 3 segments, the last of
  // 805696 bytes; 4194304 bytes give 2, the last one full. Empty content still gets one segment,
  // of length 0, holding the digest of no bytes.
  const uint64_t count = content.empty() ? 1 : (content.size() + segmentSize - 1) / segmentSize;
  const uint64_t last = content.size() - (count - 1) * segmentSize;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<validationInfo><segmentSize>" +
                    std::to_string(segmentSize) + "</segmentSize><version>1.0</version>"
                    "<algorithm>" + algorithm + "</algorithm><segmentCount>" +
                    std::to_string(count) + "</segmentCount><lastSegmentSize>" +
                    std::to_string(last) + "</lastSegmentSize><segments>";
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t offset = i * segmentSize;
    // Trims the last segment to what is left, so the digest never reads past the content.
    const uint64_t length = std::min<uint64_t>(segmentSize, content.size() - offset);
    xml += "<segment segmentNumber=\"" + std::to_string(i + 1) + "\">" +
           digestOf(algorithm, content.data() + offset, length) + "</segment>";
  }
  xml += "</segments></validationInfo>\n";
  return xml;
}

PackageService::PackageService(ServicesSimulator& simulator, const std::string& fixturesDir)
    : simulator_(simulator), fixturesDir_(fixturesDir), state_(std::make_shared<State>()) {
  // With a weak pointer the route does not keep the State alive: once the service is destroyed,
  // lock() yields null and both handlers decline.
  std::weak_ptr<State> weak = state_;
  simulator_.addRoute("GET", kPrefix, [weak](const RecordedRequest& request, Response& response) {
    auto state = weak.lock();
    if (!state) return false;
    const std::string suffix = "/manifest.xml";
    const std::string& path = request.path;
    // The length test demands at least one character of name and keeps the subtraction below from
    // wrapping. "/packages/manifest.xml" ends in the suffix too, but shares a slash with the
    // prefix and is 22 long, not above 10 + 13. "/packages/a/manifest.xml" is 24 long and gives
    // the name "a".
    if (path.size() <= std::string(kPrefix).size() + suffix.size() ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    const std::string name = path.substr(std::string(kPrefix).size(),
                                         path.size() - std::string(kPrefix).size() - suffix.size());
    std::lock_guard<std::mutex> guard(state->mutex);
    auto found = state->packages.find(name);
    // Other paths and unknown names are declined rather than answered with an error, which leaves
    // the decision to the simulator.
    if (found == state->packages.end()) return false;
    response.status = 200;
    response.headers = {{"Content-Type", "application/xml"}};
    response.body = makeManifestXML(found->second, state->baseURL);
    return true;
  });
  simulator_.addRoute("GET", "/applications", [weak](const RecordedRequest& request, Response& response) {
    auto state = weak.lock();
    if (!state || request.path != "/applications") return false;
    std::lock_guard<std::mutex> guard(state->mutex);
    if (!state->applicationList) {
      response.status = 404;
      // True with a 404 means the request was handled here, unlike the false returned for a
      // different path.
      return true;
    }
    response.status = 200;
    response.headers = {{"Content-Type", "application/xml"}};
    response.body = *state->applicationList;
    return true;
  });
}

void PackageService::setApplicationList(const std::string& xml) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->applicationList = xml;
}

std::string PackageService::applicationListURL() const {
  return simulator_.baseURL() + "/applications";
}

// The files are written before the package is registered, so no manifest is served for files that
// failed to write. Adding a name again replaces its entry.
bool PackageService::addPackage(const PackageFixture& package) {
  const std::string folder = fixturesDir_ + kPrefix + package.name;
  const std::string validation =
      makeValidationXML(package.content, package.segmentSize, package.algorithm);
  if (!writeFile(folder + "/" + package.fileName, package.content) ||
      !writeFile(folder + "/validation.xml", validation))
    return false;
  std::lock_guard<std::mutex> guard(state_->mutex);
  // One base address serves all packages, so each call refreshes it for the earlier ones as well.
  state_->baseURL = simulator_.baseURL();
  state_->packages[package.name] = package;
  state_->validation[package.name] = validation;
  return true;
}

// Asks the simulator for its address at each call and does not check that the package exists.
std::string PackageService::manifestURL(const std::string& name) const {
  return simulator_.baseURL() + kPrefix + name + "/manifest.xml";
}

// Gives an empty string for an unknown name, as do the two lookups below.
std::string PackageService::manifestXML(const std::string& name) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto found = state_->packages.find(name);
  return found == state_->packages.end() ? std::string() : makeManifestXML(found->second, state_->baseURL);
}

std::string PackageService::validationXML(const std::string& name) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto found = state_->validation.find(name);
  return found == state_->validation.end() ? std::string() : found->second;
}

std::string PackageService::assetPath(const std::string& name) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto found = state_->packages.find(name);
  return found == state_->packages.end()
             ? std::string()
             : fixturesDir_ + kPrefix + name + "/" + found->second.fileName;
}

}  // namespace lumora::standins::sim
