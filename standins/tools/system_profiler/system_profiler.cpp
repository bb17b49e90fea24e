// system_profiler -xml SPDisplaysDataType
//
// Prints the graphics devices as an XML property list: an array holding one
// dictionary whose "_items" has one entry per device ("sppci_model",
// "spdisplays_vram" when the driver tells it), its connected displays in
// "spdisplays_ndrvs" ("_name", "_spdisplays_resolution" as "W x H",
// "spdisplays_main" "spdisplays_yes" for the first connected display of the
// machine). Devices and displays come from the DRM class in sysfs: cardN for
// a device, cardN-<connector> with "status" connected and the first line of
// "modes" for a display.
//
// LUMORA_SYSTEM_PROFILER_SCENARIO may name a property list with
//   DisplaysFixture (text)  a file printed as the whole output instead
//   DrmFolder (text)        read in place of /sys/class/drm
// Exit status 0, 1 for arguments it does not know.

#include <dirent.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"

namespace {

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string wholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isCard(const std::string& name) {
  if (name.compare(0, 4, "card") != 0 || name.size() == 4) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The driver and PCI id from the device's uevent: "i915 (8086:3E92)".
std::string modelOf(const std::string& card) {
  std::ifstream in(card + "/device/uevent");
  std::string line, driver, pciId;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "DRIVER=") == 0) driver = line.substr(7);
    if (line.compare(0, 7, "PCI_ID=") == 0) pciId = line.substr(7);
  }
  if (driver.empty()) driver = "Display Controller";
  return pciId.empty() ? driver : driver + " (" + pciId + ")";
}

std::string vramOf(const std::string& card) {
  const std::string bytes = firstLine(card + "/device/mem_info_vram_total");
  if (bytes.empty() || bytes.find_first_not_of("0123456789") != std::string::npos) return {};
  return std::to_string(std::strtoull(bytes.c_str(), nullptr, 10) / (1024 * 1024)) + " MB";
}

// "1920x1080" -> "1920 x 1080".
std::string resolutionOf(const std::string& mode) {
  const size_t x = mode.find('x');
  if (x == std::string::npos) return {};
  return mode.substr(0, x) + " x " + mode.substr(x + 1);
}

std::string displaysFromDrm(const std::string& drm) {
  plist_t items = plist_new_array();
  bool mainGiven = false;
  const std::vector<std::string> names = entries(drm);
  for (const std::string& cardName : names) {
    if (!isCard(cardName)) continue;
    const std::string card = drm + "/" + cardName;
    plist_t device = plist_new_dict();
    plist_dict_set_item(device, "_name", plist_new_string(cardName.c_str()));
    plist_dict_set_item(device, "sppci_model", plist_new_string(modelOf(card).c_str()));
    const std::string vram = vramOf(card);
    if (!vram.empty()) plist_dict_set_item(device, "spdisplays_vram", plist_new_string(vram.c_str()));
    plist_t displays = plist_new_array();
    for (const std::string& connector : names) {
      if (connector.compare(0, cardName.size() + 1, cardName + "-") != 0) continue;
      const std::string folder = drm + "/" + connector;
      if (firstLine(folder + "/status") != "connected") continue;
      plist_t display = plist_new_dict();
      plist_dict_set_item(display, "_name", plist_new_string(connector.substr(cardName.size() + 1).c_str()));
      const std::string resolution = resolutionOf(firstLine(folder + "/modes"));
      if (!resolution.empty())
        plist_dict_set_item(display, "_spdisplays_resolution", plist_new_string(resolution.c_str()));
      if (!mainGiven) {
        plist_dict_set_item(display, "spdisplays_main", plist_new_string("spdisplays_yes"));
        mainGiven = true;
      }
      plist_array_append_item(displays, display);
    }
    if (plist_array_get_size(displays) > 0)
      plist_dict_set_item(device, "spdisplays_ndrvs", displays);
    else
      plist_free(displays);
    plist_array_append_item(items, device);
  }
  plist_t dataType = plist_new_dict();
  plist_dict_set_item(dataType, "_dataType", plist_new_string("SPDisplaysDataType"));
  plist_dict_set_item(dataType, "_items", items);
  plist_t root = plist_new_array();
  plist_array_append_item(root, dataType);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  std::string text = xml ? std::string(xml, length) : std::string();
  free(xml);
  plist_free(root);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-xml") != 0 || std::strcmp(argv[2], "SPDisplaysDataType") != 0) {
    std::fprintf(stderr, "usage: system_profiler -xml SPDisplaysDataType\n");
    return 1;
  }
  std::string drm = "/sys/class/drm";
  if (const char* scenarioFile = std::getenv("LUMORA_SYSTEM_PROFILER_SCENARIO")) {
    if (auto scenario = lumora::platform::Plist::load(scenarioFile)) {
      if (auto fixture = scenario->getString("DisplaysFixture")) {
        const std::string text = wholeFile(*fixture);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
      }
      drm = scenario->getString("DrmFolder").value_or(drm);
    }
  }
  const std::string text = displaysFromDrm(drm);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
