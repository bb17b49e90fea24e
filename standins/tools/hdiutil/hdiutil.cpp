// hdiutil create -srcfolder <folder> -volname <name> [-embed <plist>] [-ov] [-quiet] <image>
// hdiutil attach <image> [-mountpoint <folder>] [-quiet] [-readonly -nobrowse ...]
// hdiutil detach <mount point | device entry> [-quiet] [-force]
// hdiutil info [-plist]
//
// Attaching unpacks the image's data fork below the mount point (by default
// /Volumes/<volume name> under the system root, LUMORA_ROOT) and records the
// volume in the platform's volume facts; detaching removes that folder and
// the record. Only recorded volumes are ever removed. Exit status 0 on
// success, 1 on failure (the reason on standard error).

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/root/MachineFiles.h"
#include "platform/pauses/Pauses.h"
#include "platform/root/SystemRoot.h"
#include "platform/volumes/Volumes.h"
#include "standins/tools/hdiutil/DiskImage.h"
#include "utility-services/archives/UnzipHandler.h"

namespace lp = lumora::platform;
namespace di = lumora::standins::diskimage;
namespace fs = std::filesystem;

namespace {

// Returns the exit status, so that a verb can report and leave in one statement.
int fail(const char* verb, const std::string& why) {
  std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb, why.c_str());
  return 1;
}

// Gives different spellings of one path the same text, so that stored and given paths can be
// compared. A path that cannot be resolved, such as a device entry that does not exist, comes back
// unchanged.
std::string canonical(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? buffer : path;
}

// The character after the prefix must be a slash: with the root "/r", "/r/a" passes, while "/rx"
// and "/r" itself do not. A root of "/" accepts every absolute path.
bool underRoot(const std::string& path) {
  const std::string root = lp::systemRoot();
  if (path.empty() || path[0] != '/') return false;
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// Serialises the tools that change the attached images.
class ToolLock {
 public:
  ToolLock() {
    // The lock file lies beside the volume facts it protects, and that folder may not exist before
    // the first attach.
    const std::string dir = fs::path(lp::sysPath(lp::files::kVolumeFactsPlist)).parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which could otherwise hold
    // the lock on. flock then waits until another holder lets go.
    fd_ = ::open((dir + "/hdiutil.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ToolLock() {
    // Closing the descriptor releases the lock; the file stays for the next run.
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// A volume counts as an attached image when its record names an image file. detach chooses from
// this list alone, which keeps other volumes out of its reach.
std::vector<lp::MountedVolume> attachedImages() {
  std::vector<lp::MountedVolume> out;
  for (auto& v : lp::mountedVolumes())
    if (!v.facts.imagePath.empty()) out.push_back(v);
  return out;
}

// Cuts the slice off a device entry: in "/dev/disk4s1" the last 's' is at 10, which leaves
// "/dev/disk4". Without a slice the last 's' is the one in "disk", at 7, and the test against 9
// returns the entry whole.
std::string wholeDisk(const std::string& deviceEntry) {
  const size_t s = deviceEntry.rfind('s');
  return s != std::string::npos && s > 9 ? deviceEntry.substr(0, s) : deviceEntry;
}

// "-format" is accepted together with its value, and neither has an effect. Without "-volname" the
// volume takes the last part of the source path as its name.
int create(const std::vector<std::string>& args) {
  std::string source, volname, embed, image;
  bool overwrite = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-srcfolder" && i + 1 < args.size()) source = args[++i];
    else if (a == "-volname" && i + 1 < args.size()) volname = args[++i];
    else if (a == "-embed" && i + 1 < args.size()) embed = args[++i];
    else if (a == "-format" && i + 1 < args.size()) ++i;
    else if (a == "-ov") overwrite = true;
    else if (a == "-quiet") continue;
    else if (!a.empty() && a[0] != '-') image = a;
    else return fail("create", "unknown option " + a);
  }
  if (source.empty() || image.empty()) return fail("create", "-srcfolder and an image are needed");
  if (volname.empty()) volname = fs::path(source).filename().string();
  if (!overwrite && fs::exists(image)) return fail("create", "File exists");
  lp::Plist extra;
  if (!embed.empty()) {
    auto loaded = lp::Plist::load(embed);
    // The embedded list must be a dictionary because the volume name is added to it as a further
    // key.
    if (!loaded || !loaded->isDict()) return fail("create", "cannot read " + embed);
    extra = *loaded;
  }
  std::string error;
  if (!di::create(source, volname, image, extra, error)) return fail("create", error);
  std::printf("created: %s\n", image.c_str());
  return 0;
}

// Works in an order that can be undone: check the image, take the lock, choose and prepare the
// mount point, unpack, and record the volume last. Dashed options not handled here are skipped as
// single words.
int attach(const std::vector<std::string>& args) {
  std::string image, mountPoint;
  bool quiet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-mountpoint" && i + 1 < args.size()) mountPoint = args[++i];
    else if (a == "-quiet") quiet = true;
    else if (!a.empty() && a[0] == '-') continue;  // -readonly, -nobrowse, -noverify ...
    else image = a;
  }
  if (image.empty()) return fail("attach", "no image given");
  di::Image info;
  std::string error;
  if (!di::read(image, info, error)) return fail("attach", error);
  // The resolved path is what gets recorded, so attaching the same image under another spelling is
  // still noticed below.
  const std::string imagePath = canonical(image);

  // Held until the function returns. The search for a busy image, the choice of a disk number and
  // the new record must not mix with those of another run.
  ToolLock lock;
  std::set<int> used;
  for (const auto& v : attachedImages()) {
    if (v.facts.imagePath == imagePath) return fail("attach", "Resource busy");
    // Skips the 9 characters of "/dev/disk" to reach the number: "/dev/disk4s1" gives 4.
    used.insert(std::atoi(wholeDisk(v.facts.deviceEntry).c_str() + 9));
  }
  bool madeFolder = false;
  if (mountPoint.empty()) {
    mountPoint = lp::sysPath("/Volumes/" + info.volumeName);
    // Looks for a free name by counting up: "Name", then "Name 1", then "Name 2".
    for (int n = 1; fs::exists(mountPoint); ++n)
      mountPoint = lp::sysPath("/Volumes/" + info.volumeName + " " + std::to_string(n));
  }
  while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
  if (!underRoot(mountPoint)) return fail("attach", "mount point outside the system root");
  std::error_code ec;
  // Looks at the path itself, so a link in this place counts as existing and is refused, even when
  // it leads to a folder.
  if (fs::exists(fs::symlink_status(mountPoint, ec))) {
    // An existing folder must be empty: the cleanup after a failure deletes whatever it contains,
    // and so does detach later.
    if (!fs::is_directory(fs::symlink_status(mountPoint, ec)) || !fs::is_empty(mountPoint, ec))
      return fail("attach", "mount point is in use");
  } else {
    if (!fs::create_directories(mountPoint, ec)) return fail("attach", "cannot create mount point");
    // Remembers who made the folder, since the cleanup removes a new one but merely empties one
    // that was there before.
    madeFolder = true;
  }

  char zipTemplate[PATH_MAX];
  std::snprintf(zipTemplate, sizeof zipTemplate, "%s",
                lp::sysPath("/tmp/hdiutil.XXXXXX").c_str());
  // Creates the file and thereby reserves the name. The descriptor is not needed, as
  // extractDataFork opens the file again by its path.
  const int fd = mkstemp(zipTemplate);
  if (fd < 0) return fail("attach", "cannot create a temporary file");
  ::close(fd);
  bool ok = di::extractDataFork(image, info, zipTemplate, error);
  if (ok) {
    UnzipHandler unzip;
    ok = unzip.unzip(zipTemplate, mountPoint.c_str(), false, UnzipHandler::kEntryMode);
    if (!ok) error = "corrupt image";
  }
  ::unlink(zipTemplate);
  // Takes the lowest free number from 4 up: with 4 and 6 in use the new disk is 5.
  int disk = 4;
  while (used.count(disk)) ++disk;
  lp::VolumeFacts facts;
  facts.name = info.volumeName;
  facts.removable = true;
  facts.imagePath = imagePath;
  facts.deviceEntry = "/dev/disk" + std::to_string(disk) + "s1";
  // Done after unpacking, so a failed attach leaves no record behind. The folder exists by now and
  // canonical can resolve it; detach looks for that resolved form.
  if (ok && !lp::recordVolume(canonical(mountPoint), facts)) {
    ok = false;
    error = "cannot record the volume";
  }
  if (!ok) {
    if (madeFolder) fs::remove_all(mountPoint, ec);
    else for (const auto& e : fs::directory_iterator(mountPoint, ec)) fs::remove_all(e.path(), ec);
    return fail("attach", error);
  }
  // The first line names the whole disk, the second its slice with the mount point, separated by
  // tabs.
  if (!quiet)
    std::printf("/dev/disk%d          \tGUID_partition_scheme          \t\n"
                "%s        \tApple_HFS                      \t%s\n",
                disk, facts.deviceEntry.c_str(), mountPoint.c_str());
  return 0;
}

// The target may be a mount point, a slice such as "/dev/disk4s1" or the whole disk "/dev/disk4".
// The first attached image that matches is detached.
int detach(const std::vector<std::string>& args) {
  std::string target;
  bool quiet = false;
  for (const auto& a : args) {
    if (a == "-quiet") quiet = true;
    else if (!a.empty() && a[0] == '-') continue;  // -force
    else target = a;
  }
  if (target.empty()) return fail("detach", "no device or mount point given");
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  ToolLock lock;
  // Records hold resolved mount points, so a target reached through a link needs resolving too.
  // The text as given is still compared, for device entries among others.
  const std::string real = canonical(target);
  for (const auto& v : attachedImages()) {
    if (v.mountPoint != real && v.mountPoint != target && v.facts.deviceEntry != target &&
        wholeDisk(v.facts.deviceEntry) != target)
      continue;
    std::error_code ec;
    // The files go before the record. If removal fails, the volume is still recorded and detach
    // can be tried again.
    fs::remove_all(v.mountPoint, ec);
    if (ec) return fail("detach", ec.message());
    if (!lp::forgetVolume(v.mountPoint)) return fail("detach", "the volume facts cannot be written");
    // Drops "/dev/", so the message reads "disk4" for "/dev/disk4s1".
    if (!quiet) std::printf("\"%s\" ejected.\n", wholeDisk(v.facts.deviceEntry).substr(5).c_str());
    return 0;
  }
  return fail("detach", "No such file or directory");
}

// Builds the property list and the plain text side by side from the same volumes and prints one of
// them. "-plist" is recognised as the first argument.
int info(const std::vector<std::string>& args) {
  const bool asPlist = !args.empty() && args[0] == "-plist";
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "framework", plist_new_string("lumora stand-in"));
  plist_t images = plist_new_array();
  std::string text = "framework       : lumora stand-in\n";
  for (const auto& v : attachedImages()) {
    plist_t image = plist_new_dict();
    plist_dict_set_item(image, "image-path", plist_new_string(v.facts.imagePath.c_str()));
    // Two entities describe an image: the whole disk, which has no mount point, and the slice that
    // carries it.
    plist_t entities = plist_new_array();
    plist_t disk = plist_new_dict();
    plist_dict_set_item(disk, "dev-entry", plist_new_string(wholeDisk(v.facts.deviceEntry).c_str()));
    plist_dict_set_item(disk, "content-hint", plist_new_string("GUID_partition_scheme"));
    plist_array_append_item(entities, disk);
    plist_t volume = plist_new_dict();
    plist_dict_set_item(volume, "dev-entry", plist_new_string(v.facts.deviceEntry.c_str()));
    plist_dict_set_item(volume, "content-hint", plist_new_string("Apple_HFS"));
    plist_dict_set_item(volume, "mount-point", plist_new_string(v.mountPoint.c_str()));
    plist_array_append_item(entities, volume);
    // Setting or appending a node hands it over to its parent. The single plist_free of the root
    // at the end therefore releases the whole tree, and the nodes must not be freed one by one.
    plist_dict_set_item(image, "system-entities", entities);
    plist_array_append_item(images, image);
    text += "================================================\nimage-path      : " +
            v.facts.imagePath + "\n" + wholeDisk(v.facts.deviceEntry) +
            "\tGUID_partition_scheme\t\n" + v.facts.deviceEntry + "\tApple_HFS\t" + v.mountPoint +
            "\n";
  }
  plist_dict_set_item(root, "images", images);
  if (asPlist) {
    char* xml = nullptr;
    uint32_t length = 0;
    // libplist allocates the text, which has to be freed separately from the tree. It is written
    // by its length and not as a terminated string.
    plist_to_xml(root, &xml, &length);
    std::fwrite(xml, 1, length, stdout);
    free(xml);
  } else {
    std::fputs(text.c_str(), stdout);
  }
  plist_free(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The outside world's time: the caller waits for this tool, the benchmark
  // of the roads counts it apart from the product's.
  const lumora::platform::pauses::Recorded inStandIn(lumora::platform::pauses::kInStandIn);
  if (argc < 2) {
    std::fprintf(stderr, "Usage: hdiutil <verb> <options>\n");
    return 1;
  }
  const std::string verb = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  // Some file system calls in the verbs are used without an error code and throw. Catching here
  // turns that into the usual message and status 1, after locks taken in the verb have been
  // released.
  try {
    if (verb == "create") return create(args);
    if (verb == "attach") return attach(args);
    if (verb == "detach" || verb == "eject") return detach(args);
    if (verb == "info") return info(args);
  } catch (const std::exception& e) {
    return fail(verb.c_str(), e.what());
  }
  std::fprintf(stderr, "hdiutil: unknown verb %s\n", verb.c_str());
  return 1;
}
