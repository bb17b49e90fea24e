/*
 * Runs the file utilities for disk images, library versions, bundles and volumes against a
 * sandboxed root. Tests that need hdiutil or diskutil install test programs under that root first,
 * and the library tests build Mach-O files byte by byte. Log output goes to a recording logger, so
 * many cases check the message as well as the result. Output arguments are often preset to a
 * marker such as "unchanged" or "x", which shows whether a failing call clears them or leaves them
 * alone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>

#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/MachineFiles.h"
#include "platform/task/Task.h"
#include "platform/volumes/Volumes.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"

namespace fs = boost::filesystem;
namespace lp = lumora::platform;
using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;

namespace {

class DiskImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tools started through the process utilities find the root here.
    setenv("LUMORA_ROOT", box.root().c_str(), 1);
    KIVAUtils::SetLogger(nullptr, &log);
  }
  void TearDown() override {
    // The log member dies with the fixture, so the hook is cleared first.
    KIVAUtils::SetLogger(nullptr, nullptr);
    unsetenv("LUMORA_ROOT");
  }

  // Left out of SetUp on purpose of the cases: WithoutTheToolNothingMounts needs a root that lacks
  // these programs.
  void installTools() {
    box.installProgram("/usr/bin/hdiutil", HDIUTIL_STANDIN);
    box.installProgram("/usr/sbin/diskutil", DISKUTIL_STANDIN);
  }

  // An image of a folder made with the stand-in's create verb.
  std::string makeImage(const std::string& name, const std::string& folder,
                        const std::string& embed = "") {
    const std::string image = box.path("/Users/Shared/" + name + ".dmg");
    // The -ov option lets an existing image of that name be replaced.
    std::vector<std::string> args = {"create", "-srcfolder", folder, "-volname", name, "-ov"};
    // Inserted before the image path is added, so that the path stays the last argument.
    if (!embed.empty()) args.insert(args.end(), {"-embed", embed});
    args.push_back(image);
    std::string out;
    // Starts at -1 so that a tool that did not run cannot pass for one that succeeded.
    int status = -1;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this helper returns a
    // string.
    EXPECT_TRUE(lp::Task::run(box.path("/usr/bin/hdiutil"), args,
                              lp::Task::Output::kOutputAndError, out, status));
    EXPECT_EQ(status, 0) << out;
    return image;
  }

  Sandbox box;
  RecordingLogger log;
};

TEST_F(DiskImages, AttachFindAndDetach) {
  installTools();
  box.writeFile("/Users/Shared/src/Install.app/Contents/MacOS/Install", "#!/bin/sh\n");
  fs::permissions(box.path("/Users/Shared/src/Install.app/Contents/MacOS/Install"),
                  fs::perms(0755));
  // The target is relative and is compared as text after mounting, which shows that the link was
  // kept as a link rather than replaced by what it points to.
  fs::create_symlink("Install.app", box.path("/Users/Shared/src/Link"));
  const std::string image = makeImage("Installer", box.path("/Users/Shared/src"));
  const std::string mount = box.path("/Volumes/Installer");

  std::string mounted;
  bool now = false;
  ASSERT_TRUE(FileUtils::MountDmgAtPath(image, mount, mounted, false, now));
  EXPECT_EQ(mounted, mount);
  EXPECT_TRUE(now);
  EXPECT_TRUE(fs::exists(mount + "/Install.app/Contents/MacOS/Install"));
  EXPECT_EQ(fs::read_symlink(mount + "/Link").string(), "Install.app");

  std::string dmg = "unchanged";
  ASSERT_TRUE(FileUtils::GetDmgPathFromMountPath(mount, dmg));
  EXPECT_EQ(dmg, image);
  dmg.clear();
  // The lookup takes a device node as well as a mount folder.
  ASSERT_TRUE(FileUtils::GetDmgPathFromMountPath("/dev/disk4s1", dmg));
  EXPECT_EQ(dmg, image);
  dmg = "unchanged";
  // The mount path is matched exactly: a trailing slash is enough to miss, and a miss leaves the
  // output as it was.
  EXPECT_FALSE(FileUtils::GetDmgPathFromMountPath(mount + "/", dmg));
  EXPECT_EQ(dmg, "unchanged");

  // Attached already: the attach fails and the existing place is returned.
  ASSERT_TRUE(FileUtils::MountDmgAtPath(image, box.path("/Volumes/Other"), mounted, false, now));
  // The result is the earlier mount point, not the requested /Volumes/Other, so callers must use
  // the returned path. The flag is false because this call attached nothing.
  EXPECT_EQ(mounted, mount);
  EXPECT_FALSE(now);
  EXPECT_TRUE(log.contains("NOTE Failed to mount the package dmg. checking if already mounted..."));

  std::string name;
  // A path inside the volume will do; it need not be the mount point.
  ASSERT_TRUE(FileUtils::GetVolumeNameOfPath(mount + "/Install.app", name));
  EXPECT_EQ(name, "Installer");

  EXPECT_TRUE(FileUtils::UnmountDmgAtPath(mount));
  EXPECT_FALSE(fs::exists(mount));
  EXPECT_FALSE(FileUtils::GetDmgPathFromMountPath(mount, dmg));
  // Detaching is not repeatable: the second call fails and logs an error.
  EXPECT_FALSE(FileUtils::UnmountDmgAtPath(mount));
  EXPECT_TRUE(log.contains("Error Failed to unmount"));
}

TEST_F(DiskImages, WithoutTheToolNothingMounts) {
  std::string mounted = "x";
  bool now = false;
  EXPECT_FALSE(FileUtils::MountDmgAtPath(box.path("/a.dmg"), box.path("/Volumes/A"), mounted,
                                         false, now));
  // Unlike GetDmgPathFromMountPath, a failed mount clears its output. The message checked next
  // comes from the fallback search for an existing mount, which finds nothing either.
  EXPECT_TRUE(mounted.empty());
  EXPECT_TRUE(log.contains("Error Failed to find the already mounted location ...."));
  std::string dmg;
  EXPECT_FALSE(FileUtils::GetDmgPathFromMountPath(box.path("/Volumes/A"), dmg));
}

TEST_F(DiskImages, SelfImageByContents) {
  installTools();
  // The tests' main bundle is the folder of their program.
  const std::string leaf = fs::path(lp::processes::selfExecutablePath()).parent_path().filename().string();
  // Both trees hold the same bundle folder name and the same file, so the mounted image matches
  // the copy by its contents although the copy lies elsewhere.
  box.writeFile("/Users/Shared/copy/" + leaf + "/Contents/a.txt", "same");
  box.writeFile("/Users/Shared/img/" + leaf + "/Contents/a.txt", "same");
  const std::string image = makeImage("Self", box.path("/Users/Shared/img"));
  std::string mounted;
  bool now = false;
  ASSERT_TRUE(FileUtils::MountDmgAtPath(image, box.path("/Volumes/Self"), mounted, false, now));

  std::string dmg, mountPath;
  ASSERT_TRUE(FileUtils::GetSelfDmgPath(box.path("/Users/Shared/copy"), dmg, mountPath));
  EXPECT_EQ(dmg, image);
  EXPECT_EQ(mountPath, box.path("/Volumes/Self"));

  // One file with other text is enough to end the match, and the output is cleared.
  box.writeFile("/Users/Shared/copy/" + leaf + "/Contents/a.txt", "different");
  dmg = "x";
  EXPECT_FALSE(FileUtils::GetSelfDmgPath(box.path("/Users/Shared/copy"), dmg, mountPath));
  EXPECT_TRUE(dmg.empty());

  // Before 10.12 only an application below /Volumes can come from an image.
  box.setOSVersion("10.11.6", "15G31");
  dmg = "x";
  // The img folder still equals the image's contents, so here the refusal comes from the system
  // version and the location, not from a difference.
  EXPECT_FALSE(FileUtils::GetSelfDmgPath(box.path("/Users/Shared/img"), dmg, mountPath));
  EXPECT_TRUE(dmg.empty());
}

TEST_F(DiskImages, EmbeddedDataFromTheTrailer) {
  installTools();
  lp::Plist embed;
  embed.setString("ProductDetails", "eyJxcnBjb2RlIjoiWlFaIn0=");
  ASSERT_TRUE(embed.save(box.path("/Users/Shared/embed.plist")));
  box.writeFile("/Users/Shared/src/x", "x");
  const std::string image =
      makeImage("Data", box.path("/Users/Shared/src"), box.path("/Users/Shared/embed.plist"));
  std::string data;
  ASSERT_TRUE(FileUtils::GetEmbeddedDataFromDMG(image, data));
  // The data comes back as the property list's XML text, with the value still encoded as it was
  // stored.
  EXPECT_NE(data.find("<key>ProductDetails</key>"), std::string::npos);
  EXPECT_NE(data.find("eyJxcnBjb2RlIjoiWlFaIn0="), std::string::npos);
  EXPECT_TRUE(log.contains("Mounted DMG path : " + image));

  // Damaged trailers: a length past the end gives what is there; an offset
  // past the end, or a file shorter than a trailer, gives nothing.
  auto withTrailer = [&](uint64_t offset, uint64_t length) {
    // The text starts at byte 100, right after the filler, and zeros follow it before the 512-byte
    // trailer.
    std::string file = std::string(100, 'a') + "xml text" + std::string(100, '\0');
    std::string trailer(512, '\0');
    // Writes the offset big-endian into bytes 0xD8 to 0xDF, lowest byte last: for 100, 0xDF gets
    // 0x64 and the rest stay 0. The length goes into 0xE0 to 0xE7 the same way.
    for (int i = 7; i >= 0; --i, offset >>= 8) trailer[0xD8 + i] = static_cast<char>(offset & 0xff);
    for (int i = 7; i >= 0; --i, length >>= 8) trailer[0xE0 + i] = static_cast<char>(length & 0xff);
    return box.writeFile("/Users/Shared/damaged.dmg", file + trailer);
  };
  ASSERT_TRUE(FileUtils::GetEmbeddedDataFromDMG(withTrailer(100, 1ull << 40), data));
  // The length of 2^40 is cut to what the file holds, and the result stops at the first zero byte,
  // leaving just these 8 characters.
  EXPECT_EQ(data, "xml text");
  EXPECT_FALSE(FileUtils::GetEmbeddedDataFromDMG(withTrailer(1ull << 40, 8), data));
  EXPECT_FALSE(FileUtils::GetEmbeddedDataFromDMG(box.writeFile("/Users/Shared/s.dmg", "tiny"), data));
  EXPECT_FALSE(FileUtils::GetEmbeddedDataFromDMG(box.path("/missing.dmg"), data));
  EXPECT_TRUE(log.contains("Unable to read DMG file from path: " + box.path("/missing.dmg")));
}

// ---- Mach-O fixtures ----
void put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
// Host byte order, like put32, because a thin Mach-O header is in the machine's own order.
void put64(std::string& s, uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }
// The universal header is big-endian on every host: 0xCAFEBABE goes out as CA FE BA BE.
void putBe32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}
// Mach-O names fill exactly 16 bytes, padded with zeros. The argument must not be longer than 16,
// as the unsigned subtraction would wrap to a huge count.
std::string name16(const std::string& n) { return n + std::string(16 - n.size(), '\0'); }

std::string infoPlist(const std::string& version) {
  lp::Plist p;
  // An empty version leaves the key out, which makes a valid list without a version.
  if (!version.empty()) p.setString("CFBundleVersion", version);
  p.setString("CFBundleName", "Lib");
  return p.toXml();
}

// A 64-bit image: a __LINKEDIT segment, then __TEXT with __text and the
// named section holding `plist`.
std::string machO(const std::string& plist, const std::string& section = "__info_plist",
                  uint32_t magic = 0xFEEDFACF) {
  // A 64-bit segment command without sections is 72 bytes: 8 for type and size, 16 for the name,
  // 40 for addresses, sizes and protections, 8 for section count and flags. Each section adds 80.
  const uint32_t linkeditSize = 72;
  const uint32_t textSize = 72 + 2 * 80;
  // The first byte after header and commands: 32 + 72 + 232 = 336.
  const uint32_t dataOffset = 32 + linkeditSize + textSize;
  std::string s;
  // The header is eight 32-bit fields, 32 bytes. The fifth is the number of commands and the sixth
  // their total size, 72 + 232 = 304; both must follow if a command is added.
  put32(s, magic);
  put32(s, 0x01000007);
  put32(s, 3);
  put32(s, 6);
  put32(s, 2);
  put32(s, linkeditSize + textSize);
  put32(s, 0);
  put32(s, 0);
  // LC_SEGMENT_64 __LINKEDIT, no sections
  put32(s, 0x19);
  put32(s, linkeditSize);
  s += name16("__LINKEDIT");
  s += std::string(40, '\0');
  put32(s, 0);  // nsects
  put32(s, 0);
  // LC_SEGMENT_64 __TEXT, two sections
  put32(s, 0x19);
  put32(s, textSize);
  s += name16("__TEXT");
  s += std::string(40, '\0');
  put32(s, 2);  // nsects
  put32(s, 0);
  // __text comes first, so a reader has to step over a section to find the property list.
  for (const std::string& sect : {std::string("__text"), section}) {
    s += name16(sect);
    s += name16("__TEXT");
    put64(s, 0);
    put64(s, sect == "__text" ? 4 : plist.size());
    // The property list lies directly behind the commands and __text is placed after it, which
    // must agree with the order of the return below.
    put32(s, sect == "__text" ? dataOffset + static_cast<uint32_t>(plist.size()) : dataOffset);
    // Fills the rest of the 80-byte section record, 28 bytes.
    s += std::string(80 - 16 - 16 - 8 - 8 - 4, '\0');
  }
  return s + plist + "\xc3\x00\x00\x00";
}

std::string universal(const std::string& first, const std::string& second) {
  std::string s;
  putBe32(s, 0xCAFEBABE);
  putBe32(s, 2);
  // The second slice starts on the next multiple of 4096 behind the first. A first slice of 700
  // bytes gives 4096 + 4096 * 1 = 8192; one of exactly 4096 gives 12288, leaving a page unused.
  const uint32_t at1 = 4096, at2 = 4096 + 4096 * (1 + static_cast<uint32_t>(first.size()) / 4096);
  for (auto [cpu, at, size] : {std::tuple{0x0100000Cu, at1, first.size()},
                               std::tuple{0x01000007u, at2, second.size()}}) {
    putBe32(s, cpu);
    putBe32(s, 0);
    putBe32(s, at);
    putBe32(s, static_cast<uint32_t>(size));
    // The alignment is stored as a power of two: 2^12 = 4096, which both offsets satisfy.
    putBe32(s, 12);
  }
  // Pads the 48-byte header, 8 plus two entries of 20, with zeros up to the first slice.
  s.resize(at1, '\0');
  s += first;
  s.resize(at2, '\0');
  return s + second;
}

std::string versionText(const StringUtils::PackageVersion& v) {
  std::string out;
  StringUtils::GetPackageVersionStringFromPackageVersion(v, out);
  return out;
}

TEST_F(DiskImages, LibraryVersions) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* version;  // null: no version
    const char* logLine;
  };
  const std::string thin = machO(infoPlist("2.5.0.17"));
  std::string badOffset = thin;
  const uint32_t far = 1u << 30;
  // Overwrites the file offset of the second section: 32 for the header, 72 for __LINKEDIT, 72 for
  // the __TEXT command, 80 for the first section, then 48 into the record, past two names, address
  // and size. The data then seems to start at 2^30, far beyond the file.
  std::memcpy(&badOffset[32 + 72 + 72 + 80 + 48], &far, 4);
  const std::vector<Case> cases = {
      {"single architecture", thin, "2.5.0.17.0", "successfully obtained"},
      {"universal, arm64 first",
       universal(machO(infoPlist("3.1.0.0")), machO(infoPlist("9.9.9.9"))), "3.1.0.0.0",
       "Dynamic library is universal so calling the GetUniversalDynamicLibraryVersion method"},
      {"universal, 32-bit first",
       universal(machO(infoPlist("1.0"), "__info_plist", 0xFEEDFACE), thin), nullptr,
       "magic value of dylib not matched feedface"},
      {"no section", machO(infoPlist("1.0"), "__other"), nullptr, "  version"},
      {"no CFBundleVersion", machO(infoPlist("")), nullptr, "  version"},
      {"section past the end", badOffset, nullptr, "  version"},
      {"truncated", thin.substr(0, 100), nullptr, "  version"},
      {"not a library", "plain text, not a library", nullptr, "  version"},
      {"empty", "", nullptr, "Error Failed map the dylib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this a message from an earlier case could satisfy the check below.
    log.clear();
    const std::string path = box.writeFile("/Users/Shared/lib.dylib", c.bytes);
    StringUtils::PackageVersion v{};
    EXPECT_EQ(FileUtils::GetDynamicLibraryVersion(path, v), c.version != nullptr);
    if (c.version) {
      EXPECT_EQ(versionText(v), c.version);
    }
    EXPECT_TRUE(log.contains(c.logLine));
  }
  StringUtils::PackageVersion v{};
  // A missing file fails at opening, whereas the empty one in the table opens and fails at
  // mapping, hence the different messages.
  EXPECT_FALSE(FileUtils::GetDynamicLibraryVersion(box.path("/missing.dylib"), v));
  EXPECT_TRUE(log.contains("Error Failed open the dylib"));
}

TEST_F(DiskImages, ElfLibraryVersion) {
  StringUtils::PackageVersion v{};
  // An existing library named by a macro, not one built above, goes through the same call.
  ASSERT_TRUE(FileUtils::GetDynamicLibraryVersion(TESTLIB_INFOPLIST, v));
  EXPECT_EQ(versionText(v), "7.3.1.42.0");
}

TEST_F(DiskImages, BundlesAndApplicationVersions) {
  lp::Plist info;
  info.setString("CFBundleExecutable", "Tool");
  info.setString("CFBundleVersion", "5.0.0.1");
  ASSERT_TRUE(info.save(box.makeDir("/Applications/Tool.app/Contents") + "/Info.plist"));
  std::string exe = "x", version;
  ASSERT_TRUE(FileUtils::GetBundleExecutablePath(box.path("/Applications/Tool.app"), exe));
  // The call succeeds because the bundle could be read, but the path is empty as the executable
  // does not exist. Callers have to check for both.
  EXPECT_TRUE(exe.empty()) << "the named executable is missing";
  box.writeFile("/Applications/Tool.app/Contents/MacOS/Tool", "");
  ASSERT_TRUE(FileUtils::GetBundleExecutablePath(box.path("/Applications/Tool.app"), exe));
  EXPECT_EQ(exe, box.path("/Applications/Tool.app/Contents/MacOS/Tool"));
  EXPECT_FALSE(FileUtils::GetBundleExecutablePath(box.path("/Applications/None.app"), exe));

  EXPECT_FALSE(FileUtils::getApplicationVersion(box.path("/Applications/Tool.app"), version))
      << "CFBundleVersion alone is not the short version";
  info.setString("CFBundleShortVersionString", "5.0");
  // Saves over the earlier list with the other keys kept, so the added short version is the only
  // difference.
  ASSERT_TRUE(info.save(box.path("/Applications/Tool.app/Contents/Info.plist")));
  ASSERT_TRUE(FileUtils::getApplicationVersion(box.path("/Applications/Tool.app"), version));
  EXPECT_EQ(version, "5.0");
  EXPECT_FALSE(FileUtils::getApplicationVersion(box.path("/Applications/None.app"), version));
}

TEST_F(DiskImages, VolumeQueries) {
  installTools();
  std::string name;
  ASSERT_TRUE(FileUtils::GetVolumeNameOfPath(box.path("/Applications"), name));
  EXPECT_EQ(name, "Macintosh HD");
  EXPECT_FALSE(FileUtils::GetVolumeNameOfPath(box.path("/no/such"), name));
  EXPECT_FALSE(FileUtils::GetVolumeNameOfPath("relative/path", name));
  EXPECT_FALSE(FileUtils::GetVolumeNameOfPath("", name));

  std::string path = box.path("/Applications");
  bool ssd = false;
  ASSERT_TRUE(FileUtils::IsDriveSSD(path, ssd));
  EXPECT_TRUE(ssd);
  EXPECT_FALSE(FileUtils::isPathANetworkDrive(path));
  EXPECT_FALSE(FileUtils::isPathANetworkDrive(""));

  struct Mount {
    const char* from;
    const char* type;
    bool network;
  };
  // The file system type counts even where the source looks like a local disk: /dev/disk2s1 with
  // afpfs is a network drive, /dev/disk1s1 with apfs is not.
  for (const Mount& m : {Mount{"server:/export", "nfs", true}, Mount{"//host/share", "smbfs", true},
                         Mount{"/dev/disk2s1", "afpfs", true}, Mount{"/dev/disk1s1", "apfs", false},
                         Mount{"tmpfs", "tmpfs", false}, Mount{"overlay", "overlay", false},
                         Mount{"host:/share", "cifs", true}}) {
    SCOPED_TRACE(m.from);
    lp::Plist root, facts;
    root.setString("MountedFrom", m.from);
    root.setString("FileSystemType", m.type);
    root.setBool("SolidState", false);
    facts.setDict("/", root);
    // Each round replaces the facts for "/", the volume that holds /Applications. SolidState is
    // false here, so the answer turning from true to false shows that the new facts were read.
    ASSERT_TRUE(facts.save(box.path(lp::files::kVolumeFactsPlist)));
    EXPECT_EQ(FileUtils::isPathANetworkDrive(path), m.network);
    ASSERT_TRUE(FileUtils::IsDriveSSD(path, ssd));
    EXPECT_FALSE(ssd);
  }
  fs::remove(box.path("/usr/sbin/diskutil"));
  // The facts file is still in place, so this failure shows that the query depends on diskutil
  // itself.
  EXPECT_FALSE(FileUtils::IsDriveSSD(path, ssd));
}

TEST_F(DiskImages, TranslocationAndTheFileBrowser) {
  std::string original = "unchanged";
  // A plain application address has no translocated original, so the call fails and leaves the
  // output untouched.
  EXPECT_FALSE(FileUtils::GetMountPathForTranslocatedApp("file:///Applications/X.app", original));
  EXPECT_EQ(original, "unchanged");

  EXPECT_TRUE(FileUtils::LocateFile(box.path("/Applications")));
  EXPECT_FALSE(FileUtils::LocateFile(box.path("/nothing")));
  EXPECT_TRUE(log.contains("LocateFile : File to locate not present at location '" +
                           box.path("/nothing") + "'"));
  EXPECT_TRUE(FileUtils::OpenDirectoryAtPath(box.path("/Applications")));
  // A regular file is refused with the same message as a missing folder, while LocateFile above
  // accepts a folder.
  EXPECT_FALSE(FileUtils::OpenDirectoryAtPath(box.writeFile("/file", "x")));
  EXPECT_TRUE(log.contains("Directory to open not present at location '" + box.path("/file") + "'"));
}

}  // namespace
