/*
 * Asks an installed package library which packages it has recorded and turns its XML answer into
 * ZORPackage objects keyed by name. obtainInstalledPackagesVersionZqzk loads a checked copy of the
 * library, calls it and returns the XML as a string. The extract methods then parse that string,
 * or a file, and let each ZORPackage read its own element. The maps hold raw owning pointers, so
 * whoever supplies a map must release it through deletePackages.
 */
#include "launcher/utilities/ZORVersionComparator.h"

#include <dlfcn.h>

#include <vector>

#include "launcher/utilities/PKRHelperInterface.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "utility-services/crypto/CheckedLibraryCopy.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

using KIVAUtils::FileUtils;

namespace {

// Matches only direct children of package_installation_info. Elements nested in the
// ZQZK_Package_Installation_Info block need the second query, which is why there are two passes.
const char* const kPackagesQuery = "//package_installation_info/installed_package_element";
const char* const kZqzkPackagesQuery =
    "//package_installation_info/ZQZK_Package_Installation_Info/installed_package_element";
const char* const kLibraryName = "ZarvoPKR.dylib";

bool parse(KIVAUtils::XMLParser2& xml, const std::string& source, bool isPath) {
  return isPath ? xml.initWithXMLPath(source) : xml.initWithXMLString(source);
}

}  // namespace

// ---- ZORPackage ----

ZORPackage::ZORPackage()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "Download", "QBT", "ZORVersion")) {}

ZORPackage::~ZORPackage() = default;

// The element's text is parsed as a document of its own, so the queries start at
// installed_package_element. All four values must be present; the version numbers are split only
// after that, and a failure may leave some of the strings filled.
bool ZORPackage::initialize(const std::string& elementXml) {
  KIVAUtils::XMLParser2 xml(nullptr);
  if (!xml.initWithXMLString(elementXml)) {
    logger_->debug("Initialization failed for ZORPackage");
    return false;
  }
  const struct {
    const char* query;
    std::string* field;
    const char* missing;
  } fields[] = {
      {"//installed_package_element/packageid", &packageId_,
       "Package ID could not be fetched from package xml"},
      {"//installed_package_element/name", &name_,
       "Package name could not be fetched from package xml"},
      {"//installed_package_element/target_location", &targetLocation_,
       "Target location could not be fetched from package xml"},
      {"//installed_package_element/version", &versionString_,
       "Version string could not be fetched from package xml"},
  };
  for (const auto& f : fields) {
    if (!xml.stringValueForXQuery(f.query, *f.field)) {
      logger_->debug("%s", f.missing);
      return false;
    }
  }
  extractVersionFromString(versionString_);
  return true;
}

bool ZORPackage::extractVersionFromString(const std::string& text) {
  size_t position = 0;
  for (int32_t& number : version_) number = getNextInt(text, position);
  return true;
}

int32_t ZORPackage::getNextInt(const std::string& text, size_t& position) {
  // Lets the caller ask for more numbers than the text has. For "5.9" the position goes 0, 2, 4,
  // and 4 is past the size of 3, so the last two numbers are 0. Without this test substr would
  // throw for a position beyond the end.
  if (position >= text.size()) return 0;
  size_t dot = text.find('.', position);
  // The last number has no dot after it, so the end of the text closes it.
  if (dot == std::string::npos) dot = text.size();
  const int32_t number =
      KIVAUtils::StringUtils::NativeStringToInt(text.substr(position, dot - position));
  position = dot + 1;
  return number;
}

// ---- ZORVersionComparator ----

ZORVersionComparator::ZORVersionComparator()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "Download", "QBT",
                                             "ZORVersionComparator")) {}

ZORVersionComparator::~ZORVersionComparator() { deletePackageInfo(); }

// Clearing after the deletes leaves no dangling pointers behind, so a second call on the same map
// does nothing.
void ZORVersionComparator::deletePackages(ZORPackageMap& packages) {
  for (auto& entry : packages) delete entry.second;
  packages.clear();
}

void ZORVersionComparator::deletePackageInfo() {
  deletePackages(packages_);
  deletePackages(zqzkPackages_);
}

// The library is looked up under libraryFolder, but the question put to it concerns appFolder; the
// two may differ. `output` is assigned only on success, so a caller's earlier value survives each
// failure.
bool ZORVersionComparator::obtainInstalledPackagesVersionZqzk(const std::string& appFolder,
                                                              std::string& output,
                                                              const std::string& libraryFolder) {
  const std::string library = KIVAUtils::FileUtils::JoinedPath(
      libraryFolder.empty() ? appFolder : libraryFolder, {"Core", kLibraryName});
  // The installed library is never opened in place: a copy that nobody else
  // can change, checked before it is opened.
  KIVAUtils::CheckedLibraryCopy checked;
  // `checked` has to outlive the use of the library, as it owns the copy being opened. An empty
  // path means that no acceptable copy could be made.
  const std::string copy = checked.make(library, kLibraryName);
  if (copy.empty()) {
    logger_->debug("The package library at %s did not pass its signature check", library.c_str());
    return false;
  }
  // RTLD_NOW resolves the library's undefined symbols at once, so an unusable library fails here
  // and not in the middle of a later call.
  void* handle = dlopen(copy.c_str(), RTLD_NOW);
  if (!handle) return false;
  auto createRef = reinterpret_cast<pkr_createLibraryRef_t>(dlsym(handle, "pkr_createLibraryRef"));
  auto freeRef = reinterpret_cast<pkr_freeLibraryRef_t>(dlsym(handle, "pkr_freeLiraryRef"));
  auto getInfo = reinterpret_cast<pkr_getInstalledPackagesInfo_t>(
      dlsym(handle, "pkr_getInstalledPackagesInfo"));
  // All three entry points are checked before the first is called, so no reference is created that
  // could not be released again.
  if (!createRef || !freeRef || !getInfo) {
    dlclose(handle);
    return false;
  }
  void* ref = nullptr;
  // Zero means success for the library's calls. From here on the order of release is the reference
  // first and then the handle, because freeRef is code inside the library.
  if (createRef(&ref, appFolder.c_str()) != 0) {
    dlclose(handle);
    return false;
  }
  char* text = nullptr;
  if (getInfo(ref, &text) != 0) {
    freeRef(&ref);
    dlclose(handle);
    return false;
  }
  // The text is copied while the library is still loaded and its reference still exists; a null
  // text becomes an empty string.
  output = text ? text : "";
  freeRef(&ref);
  dlclose(handle);
  return true;
}

// Adds one package per matching node. noNodeFails decides whether finding no node counts as an
// error. When an element cannot be read the loop ends with false, and packages added before it
// stay in the map for the caller to free.
bool ZORVersionComparator::extractNodes(const std::string& source, bool isPath, const char* query,
                                        ZORPackageMap& packages, bool noNodeFails) {
  KIVAUtils::XMLParser2 xml(nullptr);
  if (!parse(xml, source, isPath)) {
    logger_->debug("Initialization failed for package xml file");
    return false;
  }
  int count = 0;
  const std::vector<KIVAUtils::ZDNode> nodes = xml.getNodeListForXQuery(query, &count);
  if (nodes.empty()) return !noNodeFails;
  for (KIVAUtils::ZDNode node : nodes) {
    std::string text;
    xml.getXMLStringOfNode(node, text);
    // Held by a unique_ptr until it is stored, so the early return below frees a package that
    // could not be read.
    auto package = std::make_unique<ZORPackage>();
    if (!package->initialize(text)) return false;
    // operator[] creates a null entry for a new name, and deleting null does nothing, so new and
    // repeated names take the same path.
    ZORPackage*& slot = packages[package->getName()];
    // A later element of the same name wins; the earlier package is freed.
    delete slot;
    slot = package.release();
  }
  return true;
}

bool ZORVersionComparator::extractPackageInformationIntoMap(const std::string& source, bool isPath,
                                                            ZORPackageMap& packages) {
  return extractNodes(source, isPath, kPackagesQuery, packages, true);
}

// The direct elements go in first, so an element of the nested block replaces a direct one of the
// same name. The result is that of the second pass, where finding no nested element is acceptable;
// a source that does not parse fails there too.
bool ZORVersionComparator::extractPackageInformationIntoMapZQZK(const std::string& source,
                                                                bool isPath,
                                                                ZORPackageMap& packages) {
  extractPackageInformationIntoMap(source, isPath, packages);
  return extractNodes(source, isPath, kZqzkPackagesQuery, packages, false);
}
