/*
 * Checks openTrustedPayloadFile, payloadFolderIsTrusted and loggableText, the first two against
 * real files in a temporary tree. Two tables, one for files and one for folders, pair a function
 * that alters a new Layout with the expected verdict and a piece of the refusal's text, and a
 * parameterised test runs each table. Separate tests cover a name replaced during the signature
 * check and the escaping of log text. Paths inside the media are walked from "/", so the folders
 * above the temporary one also count towards a verdict.
 */
#include "platform/root/PayloadTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace fs = std::filesystem;
using lumora::platform::loggableText;
using lumora::platform::openTrustedPayloadFile;
using lumora::platform::PayloadSignatureCheck;
using lumora::platform::TrustedPayloadFile;

namespace {

// Refusals print the owner with std::to_string, so the texts that hold 65534 must match this
// number.
constexpr uid_t kOtherUser = 65534;

// media/products/Tool/setup (0755, folders 0755) and, beside the media, a
// file of the same kind that no verification covered.
struct Layout {
  // Declared first because the paths below are built from it during initialisation.
  lumora::testing::TempDir top{"payload-trust"};
  std::string media = top.file("media");
  std::string payload = media + "/products/Tool";
  std::string installer = payload + "/setup";
  std::string outside = top.file("elsewhere/setup");
  // Files made here belong to this user, so they pass the owner check unless a case changes the
  // owner or the requester.
  uid_t requester = ::getuid();
  // While empty it converts to false, and openTrustedPayloadFile skips the check.
  PayloadSignatureCheck signature;
  Layout() {
    fs::create_directories(payload);
    fs::create_directories(top.file("elsewhere"));
    // Sets exact modes whatever the umask. The top folder is included because the walk judges it
    // too, and "elsewhere" gets the same mode so that only its place can cause a refusal.
    for (const std::string& folder : {top.path(), media, media + "/products", payload, top.file("elsewhere")})
      ::chmod(folder.c_str(), 0755);
    write(installer);
    write(outside);
  }
  static void write(const std::string& path, const std::string& text = "#!/bin/sh\nexit 0\n") {
    // The temporary stream is flushed and closed at the end of this statement, before the mode is
    // set.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
  }
};

struct Case {
  const char* name;
  bool needsRoot;
  // May change the requester and signature as well as the files; the test reads both only after
  // this has run.
  std::function<std::string(Layout&)> arrange;  // the path a message names
  bool trusted;
  const char* named;  // a text the refusal's reason holds
};

// Place is judged on the resolved path. DotDotLeavingThePayload climbs from Tool past products and
// media to the top folder, so it ends in elsewhere/setup although its text begins with the media's
// path.
const Case kCases[] = {
    {"InstallerInsideThePayload", false, [](Layout& l) { return l.installer; }, true, ""},
    {"PathOutsideTheVerifiedPayload", false, [](Layout& l) { return l.outside; }, false,
     "lies outside the verified payload"},
    {"SystemShell", false, [](Layout&) { return std::string("/bin/sh"); }, false,
     "lies outside the verified payload"},
    {"DotDotLeavingThePayload", false, [](Layout& l) { return l.payload + "/../../../elsewhere/setup"; },
     false, "lies outside the verified payload"},
    {"ThePayloadFolderItself", false, [](Layout& l) { return l.media; }, false,
     "lies outside the verified payload"},
    {"LinkInsideThePayloadLeadingOut", false,
     [](Layout& l) {
       // realpath follows the link to elsewhere/setup before the folders are compared, so the
       // refusal comes before any walk begins.
       fs::create_symlink(l.outside, l.payload + "/link");
       return l.payload + "/link";
     },
     false, "lies outside the verified payload"},
    {"FolderLinkInsideThePayloadLeadingOut", false,
     [](Layout& l) {
       fs::create_directory_symlink(l.top.file("elsewhere"), l.payload + "/bin");
       return l.payload + "/bin/setup";
     },
     false, "lies outside the verified payload"},
    {"LinkWithinThePayload", false,
     [](Layout& l) {
       // The walk and the final O_NOFOLLOW open use the resolved name, setup, so a link that stays
       // inside does not make the open fail.
       fs::create_symlink("setup", l.payload + "/setup.link");
       return l.payload + "/setup.link";
     },
     true, ""},
    {"GroupWritableFolder", false,
     [](Layout& l) {
       ::chmod(l.payload.c_str(), 0775);
       return l.installer;
     },
     false, "Tool is writable by other users"},
    {"OtherWritableFolderAboveTheMedia", false,
     [](Layout& l) {
       ::chmod(l.top.path().c_str(), 0777);
       // Lying inside the media is not enough: a folder above it that others can write is refused
       // as well.
       return l.installer;
     },
     false, "is writable by other users"},
    {"StickyFolderInThePayload", false,
     [](Layout& l) {
       ::chmod(l.payload.c_str(), 01777);
       // The sticky bit lifts the write check for a folder on the way to a file. The folder table
       // refuses the same mode, because there the whole tree is taken along.
       return l.installer;
     },
     true, ""},
    {"WorldWritableInstaller", false,
     [](Layout& l) {
       ::chmod(l.installer.c_str(), 0757);
       return l.installer;
     },
     false, "setup is writable by other users"},
    {"InstallerOwnedByAnotherUser", true,
     [](Layout& l) {
       EXPECT_EQ(::chown(l.installer.c_str(), kOtherUser, 0), 0);
       return l.installer;
     },
     false, "owned by user 65534"},
    {"PayloadFolderOwnedByAnotherUser", true,
     [](Layout& l) {
       EXPECT_EQ(::chown(l.payload.c_str(), kOtherUser, 0), 0);
       return l.installer;
     },
     false, "Tool is owned by user 65534"},
    {"StickyFolderOfAnotherUser", true,
     [](Layout& l) {
       ::chmod(l.media.c_str(), 01777);
       // The sticky bit excuses only the mode, never the owner: a sticky folder's owner can still
       // rename or remove what others keep in it.
       EXPECT_EQ(::chown(l.media.c_str(), kOtherUser, 0), 0);
       return l.installer;
     },
     false, "media is owned by user 65534"},
    {"InstallerOwnedByTheRequester", true,
     [](Layout& l) {
       // The top folder stays root's while everything from the media down becomes the requester's,
       // so one walk meets both accepted owners.
       l.requester = kOtherUser;
       for (const std::string& path : {l.media, l.media + "/products", l.payload, l.installer})
         EXPECT_EQ(::chown(path.c_str(), kOtherUser, 0), 0);
       return l.installer;
     },
     true, ""},
    {"FailedSignature", false,
     [](Layout& l) {
       // The check runs last, on a local object; when it fails, that object closes the descriptor
       // and the caller's file is left untouched.
       l.signature = [](const TrustedPayloadFile&) { return false; };
       return l.installer;
     },
     false, "setup fails its signature check"},
    {"PassedSignature", false,
     [](Layout& l) {
       // The /proc/self/fd entry exists only while the descriptor is open, so this shows that the
       // check receives a live one.
       l.signature = [](const TrustedPayloadFile& f) { return fs::exists(f.descriptorPath()); };
       return l.installer;
     },
     true, ""},
    {"Fifo", false,
     [](Layout& l) {
       // Opening a FIFO without a writer would block; O_NONBLOCK lets the open return, and fstat
       // then shows that it is no regular file.
       EXPECT_EQ(::mkfifo((l.payload + "/pipe").c_str(), 0600), 0);
       return l.payload + "/pipe";
     },
     false, "is not a regular file"},
    {"MissingFile", false, [](Layout& l) { return l.payload + "/absent"; }, false, "absent"},
    {"ControlCharactersInTheName", false,
     [](Layout& l) { return l.payload + "/ab\nsent"; }, false, "ab\\x0asent"},
};

// GoogleTest finds this overload by argument type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PayloadTrust : public ::testing::TestWithParam<Case> {};

TEST_P(PayloadTrust, TakesOnlyAVerifiedPayloadFileOfRootOrTheRequester) {
  const Case& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  Layout layout;
  const std::string path = c.arrange(layout);
  TrustedPayloadFile file;
  std::string why;
  EXPECT_EQ(openTrustedPayloadFile(path, {layout.media}, layout.requester, layout.signature, file, &why),
            c.trusted)
      << why;
  if (c.trusted) {
    EXPECT_GE(file.fd(), 0);
    // canonical resolves links too, so LinkWithinThePayload must report the path of setup, not of
    // setup.link.
    EXPECT_EQ(file.path(), fs::canonical(path).string());
  } else {
    EXPECT_LT(file.fd(), 0);
    EXPECT_NE(why.find(c.named), std::string::npos) << why;
    // A raw line break would split the log line; the name "ab\nsent" must appear as "ab\x0asent".
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadTrust, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The signature check reads the file that was judged, even when its name is
// replaced right after the walk.
TEST(PayloadTrustDescriptor, TheSignatureCheckReadsTheCheckedFileNotTheName) {
  Layout layout;
  Layout::write(layout.installer, "checked");
  std::string seen;
  const PayloadSignatureCheck signature = [&](const TrustedPayloadFile& f) {
    // The new text goes into a second file that is then renamed over the installer. Writing into
    // the installer itself would change the very file the descriptor holds, and "swapped" would be
    // read either way.
    Layout::write(layout.payload + "/swap", "swapped");
    fs::rename(layout.payload + "/swap", layout.installer);
    std::ifstream in(f.descriptorPath());
    seen.assign(std::istreambuf_iterator<char>(in), {});
    return true;
  };
  TrustedPayloadFile file;
  ASSERT_TRUE(openTrustedPayloadFile(layout.installer, {layout.media}, layout.requester, signature, file));
  EXPECT_EQ(seen, "checked");
}

TEST(PayloadTrustLog, ControlCharactersAreEscaped) {
  // The literal is split before "e" because \x7fe would be read as one longer escape. The
  // backslash is escaped too, so a name that spells out \x0a cannot pass for an escaped line
  // break.
  EXPECT_EQ(loggableText("a\nb\rc\\d\x1b\x7f" "e"), "a\\x0ab\\x0dc\\x5cd\\x1b\\x7fe");
  // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. This needs the unsigned char
  // in loggableText: as negative values they would fall below 0x20 and be escaped.
  EXPECT_EQ(loggableText("/Volumes/Tool \xc3\xa9/setup"), "/Volumes/Tool \xc3\xa9/setup");
}

// A payload folder goes along whole: nothing in its tree may be another
// user's or writable by others.
struct FolderCase {
  const char* name;
  bool needsRoot;
  std::function<std::string(Layout&)> arrange;  // the payload folder a message names
  bool trusted;
  // May also be system error text: AFileIsNoFolder expects the strerror wording for opening a file
  // with O_DIRECTORY.
  const char* named;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

const FolderCase kFolderCases[] = {
    {"PayloadOfTheMedia", false,
     [](Layout& l) {
       fs::create_directories(l.payload + "/Contents/Resources");
       ::chmod((l.payload + "/Contents").c_str(), 0755);
       ::chmod((l.payload + "/Contents/Resources").c_str(), 0755);
       Layout::write(l.payload + "/Contents/Resources/data");
       // treeIsSafe skips links before its owner and mode checks; Linux reports links as mode
       // 0777, so they would otherwise be refused.
       fs::create_symlink("/etc/passwd", l.payload + "/Contents/link");  // copied as a link
       return l.payload;
     },
     true, ""},
    {"FolderOutsideTheMedia", false, [](Layout& l) { return l.top.file("elsewhere"); }, false,
     "lies outside the verified payload"},
    {"LinkToAFolderOutside", false,
     [](Layout& l) {
       fs::create_directory_symlink(l.top.file("elsewhere"), l.media + "/products/Linked");
       return l.media + "/products/Linked";
     },
     false, "lies outside the verified payload"},
    {"SystemFolder", false, [](Layout&) { return std::string("/etc"); }, false,
     "lies outside the verified payload"},
    {"WritableFolderDeepInside", false,
     [](Layout& l) {
       // Open lies two levels below the judged folder, so only the recursion through Contents can
       // find it.
       fs::create_directories(l.payload + "/Contents/Open");
       ::chmod((l.payload + "/Contents").c_str(), 0755);
       ::chmod((l.payload + "/Contents/Open").c_str(), 01777);
       return l.payload;
     },
     false, "Open is writable by other users"},
    {"GroupWritableFileInside", false,
     [](Layout& l) {
       ::chmod(l.installer.c_str(), 0775);
       return l.payload;
     },
     false, "setup is writable by other users"},
    {"FileOfAnotherUserInside", true,
     [](Layout& l) {
       EXPECT_EQ(::chown(l.installer.c_str(), kOtherUser, 0), 0);
       return l.payload;
     },
     false, "setup is owned by user 65534"},
    {"AFileIsNoFolder", false, [](Layout& l) { return l.installer; }, false, "Not a directory"},
    // Nothing to copy yet, and nobody else can make it.
    {"MissingFolderInTheMedia", false, [](Layout& l) { return l.payload + "/Later/Deeper"; }, true, ""},
    {"MissingFolderOutsideTheMedia", false, [](Layout& l) { return l.top.file("elsewhere/Later"); }, false,
     "lies outside the verified payload"},
    {"MissingFolderUnderAWritableFolder", false,
     [](Layout& l) {
       ::chmod(l.payload.c_str(), 01777);
       // Tool is the nearest folder that exists. Others could create Later in it before it is
       // used, so even the sticky bit does not help here.
       return l.payload + "/Later";
     },
     false, "Tool is writable by other users"},
    {"MissingFolderLeavingByDotDot", false,
     [](Layout& l) { return l.payload + "/Later/../../../../elsewhere/Later"; }, false,
     "lies outside the verified payload"},
};

class PayloadFolderTrust : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PayloadFolderTrust, TakesOnlyAWholeTreeOfRootOrTheRequester) {
  const FolderCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  Layout layout;
  const std::string path = c.arrange(layout);
  std::string real, why;
  EXPECT_EQ(lumora::platform::payloadFolderIsTrusted(path, {layout.media}, layout.requester, real, &why),
            c.trusted)
      << why;
  if (c.trusted) {
    // canonical would throw for MissingFolderInTheMedia; weakly_canonical resolves the part that
    // exists and appends Later/Deeper, as missingFolderIsSafe does.
    EXPECT_EQ(real, fs::weakly_canonical(path).string());
  } else {
    EXPECT_NE(why.find(c.named), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadFolderTrust, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
