/*
 * Runs moduleIsTrusted over a table of file trees and checks both the verdict and the text of a
 * refusal. For each case a new Layout builds an acceptable tree, the case's function changes it
 * and returns the path to judge, and one parameterised test compares the outcome. The system root
 * is shared by the whole process: Layout points it at its own tree and resets it on destruction,
 * so the Layout must outlive the call being tested.
 */
#include "platform/root/ModuleTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/root/SystemRoot.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;
using lumora::platform::moduleIsTrusted;

namespace {

// chown takes the bare number; the expected refusal texts spell it out as 65534, so both must
// change together.
constexpr uid_t kOtherUser = 65534;

// A root with R/Library/Modules/mod.so (0755, folders 0755) and R/tmp (01777).
struct Layout {
  // Members are initialised in this order, and each path is built from the one before it, so the
  // order must stay.
  lumora::testing::TempDir top{"module-trust"};
  std::string root = top.file("root");
  std::string folder = root + "/Library/Modules";
  std::string module = folder + "/mod.so";
  Layout() {
    // The umask decides the modes of new folders, so the chmod calls set them exactly; under umask
    // 002 they would be 0775 and even PlainModule would be refused.
    fs::create_directories(folder);
    fs::create_directories(root + "/tmp");
    ::chmod(root.c_str(), 0755);
    ::chmod((root + "/Library").c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    ::chmod((root + "/tmp").c_str(), 01777);
    write(module);
    lumora::platform::setSystemRoot(root);
  }
  ~Layout() { lumora::platform::setSystemRoot(""); }
  static void write(const std::string& path) {
    std::ofstream(path) << "module";
    ::chmod(path.c_str(), 0755);
  }
};

struct Case {
  const char* name;
  bool needsRoot;
  std::function<std::string(Layout&)> arrange;  // the path to load
  bool trusted;
  const char* named;  // a text the refusal's reason holds
};

const Case kCases[] = {
    {"PlainModule", false, [](Layout& l) { return l.module; }, true, ""},
    {"WorldWritableFile", false,
     [](Layout& l) {
       ::chmod(l.module.c_str(), 0757);
       return l.module;
     },
     false, "mod.so is writable"},
    {"GroupWritableParentFolder", false,
     [](Layout& l) {
       ::chmod(l.folder.c_str(), 0775);
       // 0775 sets only the group's write bit, while 0757 in the case before sets only the others'
       // bit, so each bit is tested alone.
       return l.module;
     },
     false, "Modules is writable"},
    {"WorldWritableFolderHigherUp", false,
     [](Layout& l) {
       ::chmod((l.root + "/Library").c_str(), 0777);
       return l.module;
     },
     false, "Library is writable"},
    {"FileOwnedByAnotherUser", true,
     [](Layout& l) {
       EXPECT_EQ(::chown(l.module.c_str(), kOtherUser, 0), 0);
       return l.module;
     },
     false, "owned by user 65534"},
    {"FolderOwnedByAnotherUser", true,
     [](Layout& l) {
       EXPECT_EQ(::chown(l.folder.c_str(), kOtherUser, 0), 0);
       return l.module;
     },
     false, "owned by user 65534"},
    {"LinkLeavingItsFolder", false,
     [](Layout& l) {
       // The target is itself a 0755 file in the sticky tmp, which leaves the link as the only
       // ground for refusal.
       Layout::write(l.root + "/tmp/elsewhere.so");
       fs::create_symlink(l.root + "/tmp/elsewhere.so", l.folder + "/link.so");
       return l.folder + "/link.so";
     },
     false, "link.so is a link that leaves its folder"},
    {"FolderLinkLeavingItsFolder", false,
     [](Layout& l) {
       fs::create_directories(l.root + "/Users/Shared/mods");
       Layout::write(l.root + "/Users/Shared/mods/mod.so");
       fs::create_directory_symlink(l.root + "/Users/Shared/mods", l.root + "/Library/Linked");
       return l.root + "/Library/Linked/mod.so";
     },
     false, "Linked is a link that leaves its folder"},
    {"LinkWithinItsFolder", false,
     [](Layout& l) {
       // A relative target is resolved from the link's own folder, so this one stays in Modules.
       fs::create_symlink("mod.so", l.folder + "/mod.so.1");
       return l.folder + "/mod.so.1";
     },
     true, ""},
    {"StickyWorldWritableFolder", false,
     [](Layout& l) {
       fs::create_directory(l.root + "/tmp/private");
       ::chmod((l.root + "/tmp/private").c_str(), 0700);
       Layout::write(l.root + "/tmp/private/mod.so");
       return l.root + "/tmp/private/mod.so";
     },
     true, ""},
    {"WorldWritableFolderOutsideTheRoot", false,
     [](Layout& l) {
       // This folder lies beside the root, so the judgement cannot rely on stopping at the root.
       const std::string open = l.top.file("open");
       fs::create_directory(open);
       ::chmod(open.c_str(), 0777);
       Layout::write(open + "/mod.so");
       return open + "/mod.so";
     },
     false, "open is writable"},
    {"MissingFile", false, [](Layout& l) { return l.folder + "/absent.so"; }, false, "absent.so"},
    {"Folder", false, [](Layout& l) { return l.folder; }, false, "is not a regular file"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ModuleTrust : public ::testing::TestWithParam<Case> {};

TEST_P(ModuleTrust, JudgesThePathUpToTheRoot) {
  const Case& c = GetParam();
  // Only a privileged process can chown a file to another user.
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  Layout layout;
  const std::string path = c.arrange(layout);
  std::string why;
  EXPECT_EQ(moduleIsTrusted(path, &why), c.trusted) << why;
  if (!c.trusted) {
    EXPECT_NE(why.find(c.named), std::string::npos) << why;
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ModuleTrust, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
