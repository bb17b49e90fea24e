/*
 * Runs the ZIP extractor against archives built in a sandbox and compares the files, modes, links,
 * attributes, callback events and log text it leaves with what each archive calls for. Many tests
 * go through the fixture's extract(), which writes the ZipWriter's archive, registers record() as
 * the callback and unpacks into dest; others drive the handler directly to open, navigate or
 * unpack single entries. Events gather in the fixture's recorder and messages in its logger, so a
 * test that extracts twice has to clear whatever it compares afterwards. Archives that the writer
 * cannot produce are patched or assembled byte by byte, and extractions that need their own memory
 * reading or resource limit run in a forked child.
 */
#include "utility-services/archives/UnzipHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>

#include <boost/filesystem.hpp>
#include <fstream>

#include "testing/Files.h"
#include "testing/ChildProcess.h"
#include "testing/ForkedChild.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/SmallVolume.h"
#include "testing/ZipWriter.h"
#include "utility/LogHooks.h"

namespace fs = boost::filesystem;
using lumora::testing::readWholeFile;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;
using lumora::testing::ZipWriter;

namespace {

// Uses lstat, so a symbolic link reports its own type and not its target's. A path that does not
// exist leaves the zeroed struct untouched and gives 0, which a check for set bits then fails.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

// readlink writes no terminating NUL, so the string is built from the returned length. A path that
// is missing or is not a link gives an empty string.
std::string linkTarget(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
}

// Every path below `dir`, relative, sorted.
std::vector<std::string> listTree(const std::string& dir) {
  std::vector<std::string> out;
  // Errors land in ec and end the walk instead of throwing, so a folder that was never created
  // lists as empty. Tests that need a folder to exist must check that separately.
  boost::system::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  // Directory order depends on the file system; sorting lets tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// One callback call, copied out of ZLibCBData so that it can be examined after the extraction. In
// progress events bytes is an increment: the LZMA2 test adds them up to get the entry's full size.
struct Event {
  int32_t action;
  std::string name;
  bool isDirectory;
  unsigned long bytes;
};

// Passed to record() as user data. The two names select the entry to skip or to stop at, compared
// with the whole entry name as the callback receives it.
struct Recorder {
  std::vector<Event> events;
  std::string skipName;
  std::string stopName;
};

ZLibCallbackAction record(ZLibCBData* data) {
  auto* r = static_cast<Recorder*>(data->userData);
  // The event is stored before the decision below, so a skipped or stopping entry still shows its
  // start. A null name is recorded as an empty string, because a std::string cannot be built from
  // a null pointer.
  r->events.push_back({data->action, data->entryName ? data->entryName : "", data->isDirectory,
                       data->bytes});
  // Only a start event can skip or stop; the same name in a progress or done event just continues.
  // Skip is tested first and wins if both names are equal.
  if (data->action == ZLIB_CB_ACTION_ENTRY_START && data->entryName) {
    if (r->skipName == data->entryName) return ZLIB_CB_SKIP;
    if (r->stopName == data->entryName) return ZLIB_CB_STOP;
  }
  return ZLIB_CB_CONTINUE;
}

// An AppleDouble file with Finder info and extended attributes.
std::string appleDouble(const std::vector<std::pair<std::string, std::string>>& attrs,
                        const std::string& finderInfo = std::string(32, '\0')) {
  // AppleDouble numbers are big-endian, unlike the little-endian ZIP fields written by putLE
  // further down.
  auto be32 = [](std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  };
  auto be16 = [](std::string& s, uint32_t v) {
    s += static_cast<char>((v >> 8) & 0xff);
    s += static_cast<char>(v & 0xff);
  };
  // Attribute entries, then their values.
  std::string entries;
  // The value offsets depend on the total length of the entries, which is unknown until the last
  // one is written. Each entry therefore starts with four zero bytes, and their position is kept
  // here to be filled in later.
  std::vector<size_t> offsetSlots;
  for (const auto& [name, value] : attrs) {
    offsetSlots.push_back(entries.size());
    be32(entries, 0);
    be32(entries, static_cast<uint32_t>(value.size()));
    be16(entries, 0);
    // The name length counts the terminating NUL, so a 16-character name is stored as 17. The
    // entry is then padded to a multiple of four: 11 fixed bytes plus 17 give 28, which needs no
    // padding.
    entries += static_cast<char>(name.size() + 1);
    entries += name;
    entries += '\0';
    while (entries.size() % 4) entries += '\0';
  }
  // The offsets are counted from the start of the file. The header takes 26 bytes and its one
  // table entry 12, so the Finder info starts at 38, the attribute header at 38 + 32 + 2 = 72 and
  // the entries at 72 + 36 = 108. With the single attribute com.example.note = hello, the value
  // lies at 108 + 28 = 136 and the file is 141 bytes long.
  const size_t headerStart = 26 + 12;  // one entry in the table
  const size_t attrHeader = headerStart + 32 + 2;
  const size_t entriesStart = attrHeader + 36;
  size_t valueAt = entriesStart + entries.size();
  std::string values;
  for (size_t i = 0; i < attrs.size(); ++i) {
    std::string offset;
    be32(offset, static_cast<uint32_t>(valueAt + values.size()));
    // Replaces four bytes with four, so the remaining slots and valueAt stay correct.
    entries.replace(offsetSlots[i], 4, offset);
    values += attrs[i].second;
  }
  const size_t total = entriesStart + entries.size() + values.size();
  std::string out;
  be32(out, 0x00051607);
  be32(out, 0x00020000);
  out += std::string(16, '\0');
  be16(out, 1);
  be32(out, 9);
  be32(out, static_cast<uint32_t>(headerStart));
  // The table entry covers everything from the Finder info to the last value, so the attribute
  // data counts as part of the Finder info entry. In the 141-byte example its length is 141 - 38 =
  // 103.
  be32(out, static_cast<uint32_t>(total - headerStart));
  // Must be exactly 32 bytes, since the offsets above are computed with that length and not with
  // finderInfo.size().
  out += finderInfo;
  out += std::string(2, '\0');
  be32(out, 0x41545452);
  be32(out, 0);
  be32(out, static_cast<uint32_t>(total));
  be32(out, static_cast<uint32_t>(valueAt));
  be32(out, static_cast<uint32_t>(values.size()));
  out += std::string(12, '\0');
  be16(out, 0);
  be16(out, static_cast<uint32_t>(attrs.size()));
  out += entries;
  out += values;
  return out;
}

std::string userAttribute(const std::string& path, const std::string& name) {
  char buffer[4096];
  const ssize_t n = lgetxattr(path.c_str(), ("user." + name).c_str(), buffer, sizeof buffer);
  return n < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(n));
}

// Each test gets a new sandbox, logger and recorder. dest is only a path here, so the extractor
// has to create the folder itself, while outside exists beside it as the target that escaping
// entries aim for with "../outside".
class UnzipHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KIVAUtils::SetLogger(nullptr, &logger);
    archive = box.path("/Users/Shared/package.zip");
    dest = box.path("/Users/Shared/out");
    outside = box.makeDir("/Users/Shared/outside");
  }
  // Detaches the logger before the fixture's members are destroyed, so that nothing logs into a
  // dead object between tests.
  void TearDown() override { KIVAUtils::SetLogger(nullptr, nullptr); }

  // Encoding 0 reads ordinary ZIP entries and 1 reads entries holding LZMA2 data. The write is
  // checked with EXPECT because ASSERT cannot be used in a function that returns a value, so
  // extraction goes on even after a failed write. The recorder is not cleared, and events from
  // repeated calls add up.
  bool extract(const ZipWriter& zip, int32_t encoding = 0, bool flatten = false) {
    EXPECT_TRUE(zip.write(archive));
    UnzipHandler handler;
    handler.setEntryEncoding(encoding);
    handler.setCallback(record, &recorder);
    return handler.unzip(archive.c_str(), dest.c_str(), flatten, UnzipHandler::kEntryMode);
  }

  Sandbox box;
  RecordingLogger logger;
  Recorder recorder;
  std::string archive;
  std::string dest;
  std::string outside;
};

TEST_F(UnzipHandlerTest, StoredDeflatedFoldersAndModes) {
  ZipWriter zip;
  zip.addDirectory("a/b/", 040750);
  zip.addFile("a/b/c.txt", "deflated text, deflated text, deflated text", ZipWriter::kDeflated,
              0100640);
  zip.addFile("tool", "#!/bin/sh\n", ZipWriter::kStored, 0104755);  // set-uid in the archive
  zip.addFile("win.txt", "no mode", ZipWriter::kStored, 0);
  ASSERT_TRUE(extract(zip));

  EXPECT_EQ(readWholeFile(dest + "/a/b/c.txt"), "deflated text, deflated text, deflated text");
  EXPECT_EQ(modeOf(dest + "/a/b/c.txt") & 07777, 0640u);
  EXPECT_EQ(modeOf(dest + "/a/b") & 07777, 0750u);
  EXPECT_EQ(readWholeFile(dest + "/tool"), "#!/bin/sh\n");
  // The mask 07777 includes the set-id bits, so a set-uid bit that survived would show as 04755
  // and fail here.
  EXPECT_EQ(modeOf(dest + "/tool") & 07777, 0755u) << "set-id bits are never applied";
  EXPECT_NE(modeOf(dest + "/win.txt") & 0600, 0u) << "an entry without a mode stays readable";

  // The folder is reported once, as done, without a start.
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events[0].action, ZLIB_CB_ACTION_ENTRY_DONE);
  EXPECT_EQ(recorder.events[0].name, "a/b/");
  EXPECT_TRUE(recorder.events[0].isDirectory);
  EXPECT_EQ(recorder.events[1].action, ZLIB_CB_ACTION_ENTRY_START);
  EXPECT_EQ(recorder.events[1].name, "a/b/c.txt");
  EXPECT_EQ(recorder.events.back().action, ZLIB_CB_ACTION_ENTRY_DONE);
}

// Entries leave a folder and come back to it, follow folders that were
// removed (stray __MACOSX/ entries), and the central directory is read in
// many windows: every entry lands where its name says.
TEST_F(UnzipHandlerTest, EntriesReturningToFoldersAndManyRecords) {
  ZipWriter zip;
  std::vector<std::string> expected;
  // The long names make the central directory large: a record has 46 fixed bytes and a name of at
  // least 95, so 1500 of them take more than 200,000 bytes.
  const std::string pad(90, 'n');
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "a/" + std::string(i % 3 == 0 ? "b" : "c/d") + "/" +
                             std::to_string(i) + pad;
    zip.addFile(name, "entry " + std::to_string(i));
    expected.push_back(name);
    // Runs for 0, 500 and 1000, which adds six entries whose names lack the "._" prefix. They are
    // to be dropped without failing the extraction, and so are left out of expected.
    if (i % 500 == 0) {
      zip.addFile("__MACOSX/a/b/stray" + std::to_string(i), "dropped");
      zip.addFile("__MACOSX/a/b/again" + std::to_string(i), "dropped");
    }
  }
  zip.addFile("top.txt", "top");
  expected.push_back("top.txt");
  ASSERT_TRUE(extract(zip));
  for (int i = 0; i < 1500; ++i)
    ASSERT_EQ(readWholeFile(dest + "/" + expected[static_cast<size_t>(i)]),
              "entry " + std::to_string(i));
  EXPECT_EQ(readWholeFile(dest + "/top.txt"), "top");
  EXPECT_FALSE(fs::exists(dest + "/__MACOSX"));
  // The list holds folders as well as files: 1501 files and 4 folders make 1505. A leftover stray
  // or an extra folder changes the count even where the single checks would miss it.
  EXPECT_EQ(listTree(dest).size(), expected.size() + 4);  // a, a/b, a/c, a/c/d
}

TEST_F(UnzipHandlerTest, EmptyArchiveFailsWithFileCount) {
  ZipWriter zip;
  EXPECT_FALSE(extract(zip));
  EXPECT_TRUE(logger.contains("Failed to get file count."));
}

TEST_F(UnzipHandlerTest, CallbackSkipsOrStops) {
  ZipWriter zip;
  zip.addFile("one", "1");
  zip.addFile("two", "2");
  zip.addFile("three", "3");
  // Skipping leaves out one entry, and the extraction still counts as a success. Stopping, tested
  // below, makes it fail, keeps what was already written and does not reach the entries behind.
  recorder.skipName = "two";
  ASSERT_TRUE(extract(zip));
  EXPECT_TRUE(fs::exists(dest + "/one"));
  EXPECT_FALSE(fs::exists(dest + "/two"));
  EXPECT_TRUE(fs::exists(dest + "/three"));

  // Without this, the file "one" from the first run would satisfy the check below. The recorder is
  // replaced too, because a remaining skipName of "two" would win over stopName in record().
  fs::remove_all(dest);
  recorder = Recorder{};
  recorder.stopName = "two";
  EXPECT_FALSE(extract(zip));
  EXPECT_TRUE(fs::exists(dest + "/one"));
  EXPECT_FALSE(fs::exists(dest + "/two"));
  EXPECT_FALSE(fs::exists(dest + "/three"));
}

TEST_F(UnzipHandlerTest, LinksAreMadeAfterEveryOtherEntry) {
  ZipWriter zip;
  // Both links come first in the archive although their targets are written later. The done
  // reports below show that the extractor holds links back until the files are in place.
  zip.addSymlink("Current", "Versions/A");
  zip.addSymlink("Versions/A/Up", "../../top.txt");
  zip.addFile("Versions/A/lib.txt", "lib");
  zip.addFile("top.txt", "top");
  ASSERT_TRUE(extract(zip));
  EXPECT_EQ(linkTarget(dest + "/Current"), "Versions/A");
  EXPECT_EQ(readWholeFile(dest + "/Current/lib.txt"), "lib");
  EXPECT_EQ(readWholeFile(dest + "/Versions/A/Up"), "top");

  // Both links come after the last file's done report, in path order.
  std::vector<std::string> order;
  for (const auto& e : recorder.events)
    if (e.action == ZLIB_CB_ACTION_ENTRY_DONE) order.push_back(e.name);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[2], "Current");
  EXPECT_EQ(order[3], "Versions/A/Up");
}

// Hostile archives: none may leave anything outside the destination.
TEST_F(UnzipHandlerTest, HostileArchivesWriteNothingOutside) {
  struct Case {
    const char* label;
    std::function<void(ZipWriter&)> build;
  };
  // The NUL case passes the length 26 explicitly, since a plain C string would end at "ok.txt" and
  // lose the climbing part. The cases that use an absolute path capture the fixture, because the
  // sandbox's location is known only at run time.
  const std::vector<Case> cases = {
      {"dot-dot name", [](ZipWriter& z) { z.addFile("../outside/evil", "x"); }},
      {"nested dot-dot", [](ZipWriter& z) { z.addFile("a/../../outside/evil", "x"); }},
      {"backslash dot-dot", [](ZipWriter& z) { z.addFile("..\\outside\\evil", "x"); }},
      {"absolute name", [&](ZipWriter& z) { z.addFile(outside + "/evil", "x"); }},
      {"NUL in name",
       [](ZipWriter& z) { z.addFile(std::string("ok.txt\0/../../outside/evil", 26), "x"); }},
      {"link climbing out", [](ZipWriter& z) { z.addSymlink("esc", "../outside"); }},
      {"absolute link", [&](ZipWriter& z) { z.addSymlink("esc", outside); }},
      {"link through a link",
       [](ZipWriter& z) {
         z.addSymlink("a/b/up", "../..");
         // Read as text, a/b/up/../.. is just a, which lies inside the destination. On disk a/b/up
         // leads to the destination itself, so the two further steps climb two levels above it. A
         // check on the text alone would let this link through.
         z.addSymlink("a/b/esc", "up/../..");
       }},
      {"link then a write through it",
       [](ZipWriter& z) {
         z.addSymlink("esc", "../outside");
         // If links were made in archive order, esc would already lead to the outside folder and
         // this file would land there.
         z.addFile("esc/evil", "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    ZipWriter zip;
    // A harmless entry in every archive, so that the refusal has to come from the hostile entry
    // and not from an archive with nothing usable in it.
    zip.addFile("fine.txt", "fine");
    c.build(zip);
    EXPECT_FALSE(extract(zip));
    EXPECT_TRUE(listTree(outside).empty());
    EXPECT_FALSE(fs::exists(box.path("/Users/Shared/evil")));
    for (const auto& p : listTree(dest)) EXPECT_FALSE(fs::is_symlink(dest + "/" + p)) << p;
  }
}

// Links already in the destination are never followed by later entries.
TEST_F(UnzipHandlerTest, PlantedLinksAreNotFollowed) {
  fs::create_directories(dest);
  // One link stands where an entry needs a folder, the other where an entry needs its file. The
  // first must make the extraction fail; the second is replaced by a new regular file, and the
  // file it pointed to keeps its content.
  fs::create_symlink(outside, dest + "/dir");
  box.writeFile("/Users/Shared/outside/file", "keep");
  fs::create_symlink(outside + "/file", dest + "/file");

  ZipWriter zip;
  zip.addFile("dir/evil", "x");
  EXPECT_FALSE(extract(zip));
  EXPECT_FALSE(fs::exists(outside + "/evil"));

  ZipWriter replace;
  replace.addFile("file", "new");
  ASSERT_TRUE(extract(replace));
  EXPECT_EQ(readWholeFile(outside + "/file"), "keep");
  EXPECT_FALSE(fs::is_symlink(dest + "/file"));
  EXPECT_EQ(readWholeFile(dest + "/file"), "new");
}

TEST_F(UnzipHandlerTest, LyingSizesAreBounded) {
  // A deflated entry that inflates to 16 MiB but states 1 KiB: at most the
  // stated size is written, and its check value fails.
  const std::string big(16 << 20, 'z');
  ZipWriter zip;
  // The check value belongs to all 16 MiB, so the first 1024 bytes alone cannot match it.
  zip.addRaw("bomb", ZipWriter::deflateRaw(big), ZipWriter::kDeflated, ZipWriter::crc32Of(big),
             1024, "", 0100644);
  EXPECT_FALSE(extract(zip));
  EXPECT_FALSE(fs::exists(dest + "/bomb"));

  // A stream that ends before its stated size.
  fs::remove_all(dest);
  const std::string small = "short";
  ZipWriter shortZip;
  // The check value is right for the five bytes that come out; only the stated 4096 is wrong. The
  // short output alone must therefore be enough to refuse the entry.
  shortZip.addRaw("short", ZipWriter::deflateRaw(small), ZipWriter::kDeflated,
                  ZipWriter::crc32Of(small), 4096, "", 0100644);
  EXPECT_FALSE(extract(shortZip));

  // An LZMA2 entry stating a terabyte is refused before any allocation.
  fs::remove_all(dest);
  const std::string payload = ZipWriter::lzma2Payload("tiny");
  ZipWriter lzma;
  // For LZMA2 entries the ZIP size and check value describe the stored payload, and the decoded
  // size is given separately as decimal text. Here that text says 2^40 bytes while the payload is
  // tiny and otherwise correct.
  lzma.addRaw("huge", payload, 0, ZipWriter::crc32Of(payload),
              static_cast<uint32_t>(payload.size()), "1099511627776", 0100644);
  EXPECT_FALSE(extract(lzma, 1));
  EXPECT_TRUE(logger.contains("Failed to allocate buffer for file huge"));
}

TEST_F(UnzipHandlerTest, Lzma2EntriesDecode) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string binary(300000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) >> 3);
  ZipWriter zip;
  zip.addDirectory("bin/");
  // The two large entries use different ZIP method numbers, stored and 12, and both must decode as
  // LZMA2 under encoding 1.
  zip.addLzma2("bin/text.txt", text, ZipWriter::kStored);
  zip.addLzma2("bin/data.bin", binary, ZipWriter::kBzip2Number, 9, 0100755);
  zip.addLzma2("empty", "x", ZipWriter::kStored);
  ASSERT_TRUE(extract(zip, 1));
  EXPECT_EQ(readWholeFile(dest + "/bin/text.txt"), text);
  EXPECT_EQ(readWholeFile(dest + "/bin/data.bin"), binary);
  EXPECT_EQ(modeOf(dest + "/bin/data.bin") & 0777, 0755u);

  // Progress has to count decoded bytes, each once. The text is 208,890 bytes long: 20,000 lines
  // with 6 fixed characters each, plus 88,890 digits. Reporting compressed bytes or running totals
  // would give another sum.
  unsigned long progress = 0;
  for (const auto& e : recorder.events)
    if (e.action == ZLIB_CB_ACTION_PROGRESS && e.name == "bin/text.txt") progress += e.bytes;
  EXPECT_EQ(progress, text.size());
}

TEST_F(UnzipHandlerTest, Lzma2DamageIsRefused) {
  // That is 1,114,113 bytes, one more than fits when the size text says 1,048,576. The first case
  // decodes 1,114,112 bytes under the same text and passes, so the stated size works as a limit
  // with 65,536 bytes to spare and not as an exact length.
  const std::string data(1048576 + 65536 + 1, 'q');
  const std::string payload = ZipWriter::lzma2Payload(data);
  struct Case {
    const char* label;
    std::string stored;
    std::string extra;
    bool ok;
  };
  // The property byte 0x29 is 41, one above 40, the largest dictionary size code LZMA2 defines.
  const std::vector<Case> cases = {
      // A window of 1,114,112 bytes holds up to that many.
      {"fits the window", ZipWriter::lzma2Payload(std::string(1048576 + 65536, 'q')), "1048576",
       true},
      {"one byte beyond the window", payload, "1048576", false},
      {"cut short", payload.substr(0, payload.size() / 2), std::to_string(data.size()), false},
      {"bad property byte", std::string(1, '\x29') + payload.substr(1),
       std::to_string(data.size()), false},
      {"no size text", payload, "", false},
      {"size text not a number", payload, "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    ZipWriter zip;
    // The check value and size are taken from the bytes as stored, damage included. They match in
    // every case, so a refusal has to come from the LZMA2 decoding or the size text and not from
    // the ZIP check value.
    zip.addRaw("entry", c.stored, 0, ZipWriter::crc32Of(c.stored),
               static_cast<uint32_t>(c.stored.size()), c.extra, 0100644);
    EXPECT_EQ(extract(zip, 1), c.ok);
  }
}

// Method 12 entries carry LZMA2 data in package archives; in an ordinary
// archive they are bzip2 entries, which are not supported: their compressed
// bytes must not come out as the file.
TEST_F(UnzipHandlerTest, Method12EntriesAreLzma2OnlyInPackageArchives) {
  ZipWriter zip;
  zip.addLzma2("entry", "payload", ZipWriter::kBzip2Number);
  EXPECT_FALSE(extract(zip, 0));
  EXPECT_FALSE(fs::exists(dest + "/entry"));
  EXPECT_TRUE(logger.contains("Refusing entry 'entry': its compression method 12 is not supported"));
  fs::remove_all(dest);
  // The same archive now extracts, which shows that the encoding setting alone decided the refusal
  // above.
  ASSERT_TRUE(extract(zip, 1));
  EXPECT_EQ(readWholeFile(dest + "/entry"), "payload");
}

TEST_F(UnzipHandlerTest, AppleDoubleBecomesExtendedAttributes) {
  const std::string probe = box.writeFile("/Users/Shared/probe", "");
  // Tries an attribute on a file in the sandbox first, because some file systems refuse user
  // attributes and the checks below would then fail for a reason unrelated to the extractor.
  if (lsetxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  ZipWriter zip;
  zip.addFile("file.txt", "content");
  zip.addDirectory("__MACOSX/");
  // Belongs to file.txt, which is extracted just before it. The Finder info is left at its 32 zero
  // bytes, and the checks below expect no FinderInfo attribute for that.
  zip.addFile("__MACOSX/._file.txt", appleDouble({{"com.example.note", "hello"}}));
  zip.addDirectory("__MACOSX/sub/");
  // No entry supplies sub/only.txt itself. The extractor is expected to create the file and its
  // folder just to hold the attributes, and to keep the Finder info because it is not all zeros.
  zip.addFile("__MACOSX/sub/._only.txt",
              appleDouble({{"com.apple.quarantine", "0081;5f0;app;"}}, std::string(32, 'F')));
  zip.addFile("__MACOSX/stray.txt", "not an AppleDouble");
  ASSERT_TRUE(extract(zip));

  EXPECT_EQ(listTree(dest), (std::vector<std::string>{"file.txt", "sub", "sub/only.txt"}));
  EXPECT_EQ(readWholeFile(dest + "/file.txt"), "content");
  EXPECT_EQ(userAttribute(dest + "/file.txt", "com.example.note"), "hello");
  EXPECT_EQ(userAttribute(dest + "/file.txt", "com.apple.FinderInfo"), "<none>");
  EXPECT_EQ(userAttribute(dest + "/sub/only.txt", "com.apple.quarantine"), "0081;5f0;app;");
  EXPECT_EQ(userAttribute(dest + "/sub/only.txt", "com.apple.FinderInfo"), std::string(32, 'F'));
  EXPECT_TRUE(listTree(box.path("/tmp")).empty()) << "the temporary files are gone";
}

TEST_F(UnzipHandlerTest, DamagedAppleDoubleFailsTheEntry) {
  ZipWriter zip;
  std::string bad = appleDouble({{"com.example.note", "hello"}});
  // The file shrinks from 141 to 138 bytes, but the attribute still claims five bytes from offset
  // 136.
  bad.resize(bad.size() - 3);  // the value runs past the end
  zip.addFile("__MACOSX/._file.txt", bad);
  EXPECT_FALSE(extract(zip));
  // The temporary copy of the AppleDouble data has to go on the failure path as well.
  EXPECT_TRUE(listTree(box.path("/tmp")).empty());
}

TEST_F(UnzipHandlerTest, SingleEntriesBySavedPosition) {
  ZipWriter zip;
  zip.addFile("first.txt", "1");
  zip.addSymlink("link", "second/2.txt");
  zip.addFile("second/2.txt", "2", ZipWriter::kStored);
  zip.addFile("third.txt", std::string(100000, '3'));
  ASSERT_TRUE(zip.write(archive));
  const std::string bytes = zip.bytes();

  UnzipHandler scan(archive.c_str());
  // Checked against the raw bytes: the offset must point at the signature of the first
  // central-directory record.
  const unsigned long central = scan.getcentralOffset();
  ASSERT_GT(central, 0u);
  EXPECT_EQ(bytes.substr(central, 4), "PK\x01\x02");
  std::vector<std::pair<unsigned long, unsigned long>> positions;
  ASSERT_TRUE(scan.gotoFirstFile(""));
  do {
    UZ_FileInfo info;
    ASSERT_TRUE(scan.getFileInfo(info));
    EXPECT_EQ(bytes.substr(info.localHeaderOffset, 4), "PK\x03\x04") << info.name;
    // A local header has 30 fixed bytes with the name right behind them, so finding the name there
    // shows that the offset belongs to this entry and not to a neighbour.
    EXPECT_EQ(bytes.substr(info.localHeaderOffset + 30, strlen(info.name)), info.name);
    unsigned long pos = 0, number = 0;
    // The position and the entry number are a pair: gotoFile() needs both to return to the entry,
    // here on a second handler opened on the same archive.
    ASSERT_TRUE(scan.getFileOffset(pos, number));
    positions.emplace_back(pos, number);
  } while (scan.gotoNextFile(""));
  ASSERT_EQ(positions.size(), 4u);

  UnzipHandler single(archive.c_str());
  // Going backwards shows that a saved position does not depend on reading the entries before it.
  // The link comes up third, after its target second/2.txt is in place, and still must not appear
  // until handleSymlinks() runs.
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    ASSERT_TRUE(single.gotoFile(it->first, it->second));
    ASSERT_TRUE(single.unzipFile(dest.c_str(), false, UnzipHandler::kEntryMode, true));
  }
  EXPECT_FALSE(fs::exists(dest + "/link")) << "links wait for handleSymlinks";
  EXPECT_TRUE(single.handleSymlinks());
  EXPECT_EQ(readWholeFile(dest + "/link"), "2");
  EXPECT_EQ(readWholeFile(dest + "/third.txt"), std::string(100000, '3'));
  EXPECT_EQ(readWholeFile(dest + "/first.txt"), "1");
}

TEST_F(UnzipHandlerTest, NavigationByExtensionAndDefaultDestination) {
  ZipWriter zip;
  zip.addFile("a.TXT", "a");
  zip.addFile("b.bin", "b");
  zip.addFile("c.txt", "c");
  const std::string path = box.path("/Users/Shared/pkg.v2/archive");
  fs::create_directories(box.path("/Users/Shared/pkg.v2"));
  ASSERT_TRUE(zip.write(path));
  UnzipHandler handler(path.c_str());
  // The archive's name has no extension, so the last dot of the path is the one in the folder
  // name. The expected destination ends there, turning pkg.v2/archive into pkg.
  EXPECT_EQ(handler.getDefaultDestination(), box.path("/Users/Shared/pkg"));
  UZ_FileInfo info;
  // The extension is given without a dot and matches regardless of case, so a.TXT is found first
  // and b.bin is passed over.
  ASSERT_TRUE(handler.gotoFirstFile("txt"));
  ASSERT_TRUE(handler.getFileInfo(info));
  EXPECT_STREQ(info.name, "a.TXT");
  ASSERT_TRUE(handler.gotoNextFile("txt"));
  ASSERT_TRUE(handler.getFileInfo(info));
  EXPECT_STREQ(info.name, "c.txt");
  EXPECT_FALSE(handler.gotoNextFile("txt"));
  EXPECT_TRUE(handler.closeZip());
  EXPECT_FALSE(handler.getFileInfo(info));
  EXPECT_EQ(handler.getcentralOffset(), 0u);
}

TEST_F(UnzipHandlerTest, FlattenPutsEveryEntryInTheDestination) {
  ZipWriter zip;
  // Once the folders are dropped, both entries become same.txt. The later one replaces the earlier
  // without an error.
  zip.addFile("a/same.txt", "first");
  zip.addFile("b/same.txt", "second");
  zip.addFile("b/c/other.txt", "other");
  ASSERT_TRUE(extract(zip, 0, true));
  EXPECT_EQ(listTree(dest), (std::vector<std::string>{"other.txt", "same.txt"}));
  EXPECT_EQ(readWholeFile(dest + "/same.txt"), "second");
}

TEST_F(UnzipHandlerTest, DamagedArchivesAreRefused) {
  ZipWriter zip;
  zip.addFile("file.txt", std::string(5000, 'a'));
  std::string bytes = zip.bytes();
  // The same handler serves all three attempts, so a failed openZip() must leave it usable for the
  // next archive.
  UnzipHandler handler;

  const std::string garbage = box.writeFile("/Users/Shared/garbage.zip", "not a zip at all");
  EXPECT_FALSE(handler.openZip(garbage.c_str()));
  const std::string cut =
      box.writeFile("/Users/Shared/cut.zip", bytes.substr(0, bytes.size() - 10));
  EXPECT_FALSE(handler.openZip(cut.c_str()));

  // One flipped byte inside the compressed data: the check value fails.
  std::string flipped = bytes;
  // The local header's 30 bytes and the 8 of "file.txt" put the start of the data at 38, so byte
  // 40 is its third byte. The directory stays intact and the archive opens; the fault shows only
  // when the entry is unpacked.
  flipped[40] = static_cast<char>(flipped[40] ^ 0x01);
  box.writeFile("/Users/Shared/package.zip", flipped);
  EXPECT_FALSE(handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode));
}

TEST(UnzipHandlerStatics, FoldersAndAttributes) {
  Sandbox box;
  const std::string deep = box.path("/Users/Shared/x/y/z");
  EXPECT_TRUE(UnzipHandler::createFolder(deep.c_str()));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(UnzipHandler::createFilePath((box.path("/Users/Shared/p/q/file")).c_str()));
  EXPECT_TRUE(fs::is_directory(box.path("/Users/Shared/p/q")));
  const std::string file = box.writeFile("/Users/Shared/f", "x");
  // A regular file at the path is a failure, unlike missing parent folders, which are created.
  EXPECT_FALSE(UnzipHandler::createFolder(file.c_str()));
  EXPECT_FALSE(UnzipHandler::createFolder(""));
  EXPECT_FALSE(UnzipHandler::setAttribute(file.c_str(), 0));
  EXPECT_FALSE(UnzipHandler::setAttribute(file.c_str(), UnzipHandler::kEntryMode));
  // The value carries the file type and the set-uid bit along with 0600; only the permission bits
  // may reach the file.
  EXPECT_TRUE(UnzipHandler::setAttribute(file.c_str(), 0104600));
  EXPECT_EQ(modeOf(file) & 07777, 0600u);
}

}  // namespace

TEST_F(UnzipHandlerTest, UnzipExtractsBesideTheArchiveUnderItsName) {
  ZipWriter zip;
  zip.addFile("index.html", "<html/>");
  zip.addFile("js/app.js", "app");
  const std::string path = box.path("/tmp/pages.zip");
  fs::create_directories(box.path("/tmp"));
  ASSERT_TRUE(zip.write(path));
  UnzipHandler handler;
  EXPECT_FALSE(handler.unzip(false)) << "no archive open";
  ASSERT_TRUE(handler.openZip(path.c_str()));
  // The flag flattens (the archive extractor's own meaning), so false keeps the folders.
  EXPECT_TRUE(handler.unzip(false));
  // With no destination given, the folder is the archive's path without its extension:
  // /tmp/pages.zip unpacks into /tmp/pages.
  EXPECT_EQ(listTree(box.path("/tmp/pages")),
            (std::vector<std::string>{"index.html", "js", "js/app.js"}));
  EXPECT_EQ(readWholeFile(box.path("/tmp/pages/index.html")), "<html/>");
}

namespace {
// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size(), field) == 0) return std::stol(line.substr(field.size()));
  // A missing field gives -1. For a field that is found, stol skips the blanks before the number
  // and stops at the unit behind it.
  return -1;
}
}  // namespace

// A gibibyte from a small entry goes straight to its file: the resident
// memory of the extracting process hardly grows.
TEST_F(UnzipHandlerTest, Lzma2EntryOfAGibibyteDecodesInBoundedMemory) {
  const uint64_t size = 1ull << 30;
  const std::string payload = ZipWriter::lzma2PayloadOfFill(size, '\0', 1);
  ZipWriter zip;
  zip.addRaw("big", payload, 0, ZipWriter::crc32Of(payload), static_cast<uint32_t>(payload.size()),
             std::to_string(size), 0100644);
  ASSERT_TRUE(zip.write(archive));
  // The memory figures belong to a whole process, so the extraction gets its own, apart from what
  // other tests do in the parent.
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
    const long before = statusKiB("VmRSS:");
    UnzipHandler handler;
    handler.setEntryEncoding(1);
    if (!handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode)) return 255;
    // Compares the peak with the resident size before the start, in MiB. The result travels as an
    // exit status, which holds only 0 to 255, so it is capped at 250; growth of 1024 MiB would
    // otherwise wrap to 0 and pass. The value 255 is left to mean that the extraction failed.
    return static_cast<int>(std::min<long>((statusKiB("VmHWM:") - before) / 1024, 250));
  });
  const int growthMiB = child.join();
  ASSERT_NE(growthMiB, 255) << "the entry failed";
  EXPECT_LT(growthMiB, 32);
  EXPECT_EQ(fs::file_size(dest + "/big"), size);
}

// An entry that fails leaves no file behind that could pass for complete;
// the entries before it stay.
TEST_F(UnzipHandlerTest, FailedEntriesLeaveNoFile) {
  const std::string data(200000, 'k');
  const std::string lzma = ZipWriter::lzma2Payload(data);
  // crc and size are what the archive will state, which need not fit the stored data. In the cut
  // LZMA2 case both match the shortened bytes, so only the decoder can notice the missing end.
  struct Case {
    const char* label;
    int32_t encoding;
    std::string stored;
    uint16_t method;
    uint32_t crc;
    uint32_t size;
    std::string extra;
  } cases[] = {
      {"deflated, larger than stated", 0, ZipWriter::deflateRaw(data), ZipWriter::kDeflated,
       ZipWriter::crc32Of(data), 1000, ""},
      {"deflated, wrong check value", 0, ZipWriter::deflateRaw(data), ZipWriter::kDeflated, 1234,
       static_cast<uint32_t>(data.size()), ""},
      {"LZMA2 stream cut short", 1, lzma.substr(0, lzma.size() / 2), ZipWriter::kStored,
       ZipWriter::crc32Of(lzma.substr(0, lzma.size() / 2)),
       static_cast<uint32_t>(lzma.size() / 2), std::to_string(data.size())},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    fs::remove_all(dest);
    ZipWriter zip;
    // The encoding applies to the whole archive, so the good entry has to be stored in the same
    // form as the broken one.
    if (k.encoding == 1)
      zip.addLzma2("first", "kept");
    else
      zip.addFile("first", "kept");
    zip.addRaw("broken", k.stored, k.method, k.crc, k.size, k.extra, 0100644);
    EXPECT_FALSE(extract(zip, k.encoding));
    EXPECT_EQ(readWholeFile(dest + "/first"), "kept");
    EXPECT_FALSE(fs::exists(dest + "/broken"));
  }
}

// Archives whose sizes sit in the ZIP64 extra field, as `zip -fz` writes
// them: the ZIP reader gives all ones for their sizes.
TEST_F(UnzipHandlerTest, ForcedZip64ArchivesExtract) {
  const std::string src = box.makeDir("/Users/Shared/src");
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i) + "\n";
  const std::string small = "tiny";
  std::ofstream(src + "/text.txt", std::ios::binary) << text;
  std::ofstream(src + "/small.bin", std::ios::binary) << small;
  // Uses the system's zip tool so that the ZIP64 fields come from another program; -fz forces them
  // even for small files and -j drops the folder names.
  lumora::testing::ChildProcess zipTool(
      {"/usr/bin/zip", "-q", "-j", "-fz", archive, src + "/text.txt", src + "/small.bin"});
  ASSERT_EQ(zipTool.wait(30000), 0);
  UnzipHandler handler;
  ASSERT_TRUE(handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode));
  // Compared inside EXPECT_TRUE so that a failure does not print the whole text.
  EXPECT_TRUE(readWholeFile(dest + "/text.txt") == text);
  EXPECT_EQ(readWholeFile(dest + "/small.bin"), small);
  UZ_FileInfo info;
  ASSERT_TRUE(handler.openZip(archive.c_str()) && handler.gotoFirstFile(nullptr));
  ASSERT_TRUE(handler.getFileInfo(info));
  // Must be the size from the ZIP64 field, 43,890 bytes, and not the all-ones placeholder from the
  // 32-bit field.
  EXPECT_EQ(info.uncompressedSize, text.size());
}

namespace {
// Appends the lowest byte first, as ZIP requires: 0x04034b50 in four bytes becomes "PK" followed
// by 3 and 4. Higher bytes that do not fit in the given width are dropped.
void putLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
}  // namespace

// An entry past 4 GiB, and one behind it at an offset past 4 GiB: sizes and
// offsets live only in the ZIP64 fields. The archive is a sparse file (the
// big entry is stored, its data a hole ending in a few bytes).
TEST_F(UnzipHandlerTest, EntriesPastFourGibibytesExtract) {
  const std::string marker = "big-tail";
  const uint64_t bigSize = (4ull << 30) + 4096 + marker.size();
  const std::string after = "the entry after the hole";
  struct statvfs room {};
  ASSERT_EQ(::statvfs(box.root().c_str(), &room), 0);
  // The extracted file needs the entry's full size, and 2 GiB more are asked for as a margin.
  if (static_cast<uint64_t>(room.f_bavail) * room.f_frsize < bigSize + (2ull << 30))
    GTEST_SKIP() << "no room for the extracted entry";
  // The check value of the hole and the marker, without reading 4 GiB.
  const std::string mebibyte(1 << 20, '\0');
  const uLong zerosCrc = crc32(0, reinterpret_cast<const Bytef*>(mebibyte.data()), 1 << 20);
  uLong bigCrc = 0;
  const uint64_t zeros = bigSize - marker.size();
  for (uint64_t done = 0; done < zeros;) {
    const uint64_t n = std::min<uint64_t>(zeros - done, 1 << 20);
    // crc32_combine joins two check values knowing only the length of the second part, so the one
    // computed for a mebibyte of zeros serves 4096 times. The remaining 4096 zeros are summed
    // directly, and the marker is added after the loop.
    bigCrc = n == (1u << 20) ? crc32_combine(bigCrc, zerosCrc, static_cast<z_off_t>(n))
                             : crc32(bigCrc, reinterpret_cast<const Bytef*>(mebibyte.data()),
                                     static_cast<uInt>(n));
    done += n;
  }
  bigCrc = crc32(bigCrc, reinterpret_cast<const Bytef*>(marker.data()), marker.size());
  const uLong afterCrc = crc32(0, reinterpret_cast<const Bytef*>(after.data()), after.size());

  auto local = [](const std::string& name, uLong crc, uint64_t size) {
    const bool big = size > 0xffffffffu;
    std::string h;
    putLE(h, 0x04034b50, 4);
    putLE(h, 45, 2);
    putLE(h, 0, 2);  // flags
    putLE(h, 0, 2);  // stored
    putLE(h, 0, 4);  // time and date
    putLE(h, crc, 4);
    putLE(h, big ? 0xffffffffu : size, 4);
    putLE(h, big ? 0xffffffffu : size, 4);
    putLE(h, name.size(), 2);
    // The ZIP64 field takes 20 bytes: an id and a length of 2 bytes each, then the two sizes of 8.
    // The sizes are equal because the data is stored.
    putLE(h, big ? 20 : 0, 2);
    h += name;
    if (big) {
      putLE(h, 1, 2);
      putLE(h, 16, 2);
      putLE(h, size, 8);
      putLE(h, size, 8);
    }
    return h;
  };
  auto central = [](const std::string& name, uLong crc, uint64_t size, uint64_t offset) {
    // The ZIP64 field holds only the values whose 32-bit fields are all ones, in a fixed order.
    // "big" has the two sizes and no offset, since it starts at 0; "after" has the offset alone. A
    // reader that expects all three would misread both.
    const bool wide = size > 0xffffffffu, far = offset > 0xffffffffu;
    std::string extra;
    if (wide) {
      putLE(extra, size, 8);
      putLE(extra, size, 8);
    }
    if (far) putLE(extra, offset, 8);
    std::string h;
    putLE(h, 0x02014b50, 4);
    // The high byte 3 marks a Unix archive, which is what lets the upper half of the external
    // attributes below be read as a file mode.
    putLE(h, 3 << 8 | 45, 2);
    putLE(h, 45, 2);
    putLE(h, 0, 2);
    putLE(h, 0, 2);
    putLE(h, 0, 4);
    putLE(h, crc, 4);
    putLE(h, wide ? 0xffffffffu : size, 4);
    putLE(h, wide ? 0xffffffffu : size, 4);
    putLE(h, name.size(), 2);
    putLE(h, extra.empty() ? 0 : extra.size() + 4, 2);
    putLE(h, 0, 2);  // comment
    putLE(h, 0, 2);  // disk
    putLE(h, 0, 2);  // internal attributes
    putLE(h, 0100644u << 16, 4);
    putLE(h, far ? 0xffffffffu : offset, 4);
    h += name;
    if (!extra.empty()) {
      putLE(h, 1, 2);
      putLE(h, extra.size(), 2);
      h += extra;
    }
    return h;
  };
  const std::string bigHeader = local("big", bigCrc, bigSize);
  // The first header is 53 bytes long, so the second entry starts at 53 + 4,294,971,400 =
  // 4,294,971,453, beyond what 32 bits can hold.
  const uint64_t afterOffset = bigHeader.size() + bigSize;
  std::string tail = marker + local("after", afterCrc, after.size()) + after;
  // The tail starts at the marker, eight bytes before the second entry, so its length counts from
  // there. This has to be computed before the directory is appended, while the tail still ends
  // where the directory will begin.
  const uint64_t centralOffset = afterOffset - marker.size() + tail.size();
  const std::string directory =
      central("big", bigCrc, bigSize, 0) + central("after", afterCrc, after.size(), afterOffset);
  tail += directory;
  const uint64_t end64Offset = centralOffset + directory.size();
  putLE(tail, 0x06064b50, 4);
  // The length leaves out the signature and this field itself: 2 + 2 + 4 + 4 and four values of 8
  // make 44.
  putLE(tail, 44, 8);
  putLE(tail, 3 << 8 | 45, 2);
  putLE(tail, 45, 2);
  putLE(tail, 0, 4);
  putLE(tail, 0, 4);
  putLE(tail, 2, 8);
  putLE(tail, 2, 8);
  putLE(tail, directory.size(), 8);
  putLE(tail, centralOffset, 8);
  putLE(tail, 0x07064b50, 4);
  putLE(tail, 0, 4);
  putLE(tail, end64Offset, 8);
  putLE(tail, 1, 4);
  putLE(tail, 0x06054b50, 4);
  putLE(tail, 0, 4);
  putLE(tail, 2, 2);
  putLE(tail, 2, 2);
  putLE(tail, directory.size(), 4);
  // Only the directory's offset is all ones here. It sends the reader through the locator to the
  // ZIP64 record, while the counts and the directory size are small enough to be given directly.
  putLE(tail, 0xffffffffu, 4);
  putLE(tail, 0, 2);
  {
    std::ofstream out(archive, std::ios::binary);
    out << bigHeader;
    // Seeking past the end and writing there leaves a gap that reads as zeros, the same zeros that
    // bigCrc was computed over.
    out.seekp(static_cast<std::streamoff>(afterOffset - marker.size()));
    out << tail;
    ASSERT_TRUE(out.good());
  }
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes, so this is the space really in use. Above 64 MiB the gap
  // was filled in on disk.
  if (static_cast<uint64_t>(st.st_blocks) * 512 > (64u << 20))
    GTEST_SKIP() << "the file system writes no sparse files";

  UnzipHandler handler;
  const bool extracted =
      handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode);
  UZ_FileInfo info;
  EXPECT_TRUE(handler.openZip(archive.c_str()) && handler.gotoFirstFile(nullptr) &&
              handler.getFileInfo(info));
  EXPECT_EQ(info.uncompressedSize, bigSize);
  fs::remove(archive);
  EXPECT_TRUE(extracted);
  EXPECT_EQ(readWholeFile(dest + "/after"), after);
  boost::system::error_code ec;
  EXPECT_EQ(fs::file_size(dest + "/big", ec), bigSize);
  std::string end(marker.size(), '\0');
  std::ifstream in(dest + "/big", std::ios::binary);
  // Reads only the last eight bytes: they show that the data past 4 GiB arrived at the right
  // place, and the check value covers the rest.
  in.seekg(static_cast<std::streamoff>(bigSize - marker.size()));
  in.read(&end[0], static_cast<std::streamsize>(end.size()));
  EXPECT_EQ(end, marker);
  in.close();
  fs::remove(dest + "/big");
}

// Several directory records over one entry's data would have it written
// again and again: the archive is refused before anything is written.
TEST_F(UnzipHandlerTest, OverlappingEntriesAreRefused) {
  ZipWriter one;
  one.addFile("data", std::string(100000, 'd'));
  const std::string bytes = one.bytes();
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  // Without an archive comment the end record is the last 22 bytes. The directory's size is at 12
  // in it and its offset at 16.
  const size_t endAt = bytes.size() - 22;
  const uint32_t centralSize = le32(endAt + 12);
  const uint32_t centralOffset = le32(endAt + 16);
  const std::string record = bytes.substr(centralOffset, centralSize);
  const int copies = 3;
  std::string forged = bytes.substr(0, centralOffset);
  // The copies are identical, so all three records point to the local header at 0, which is why
  // the expected message names 0 twice.
  for (int i = 0; i < copies; ++i) forged += record;
  std::string end = bytes.substr(endAt);
  // Writes the low byte of the two entry counts; the high bytes are already zero, and three fits
  // in one byte. The size is corrected below, while the offset still holds because the directory
  // starts where it did. The forged archive is thus consistent except for the shared data.
  end[8] = end[10] = static_cast<char>(copies);
  const uint32_t size = centralSize * copies;
  for (int i = 0; i < 4; ++i) end[12 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  forged += end;
  std::ofstream(archive, std::ios::binary) << forged;
  UnzipHandler handler;
  EXPECT_FALSE(handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode));
  EXPECT_FALSE(fs::exists(dest + "/data"));
  EXPECT_TRUE(logger.contains("The archive is invalid: the data of its entries at 0 and 0 overlap"));
}

TEST_F(UnzipHandlerTest, AnArchiveThatCannotBeOpenedSaysWhy) {
  std::ofstream(archive, std::ios::binary) << std::string(100, 'n');
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {archive, "it has no valid end of central directory record"},
      {outside, "it is not a file"},
      {box.path("/Users/Shared/missing.zip"), "Error 2 No such file or directory"},
  };
  for (const Case& k : cases) {
    UnzipHandler handler;
    // Opened twice on purpose: the failed first attempt must not make the second one on the same
    // handler succeed.
    EXPECT_FALSE(handler.openZip(k.path.c_str()));
    EXPECT_FALSE(handler.openZip(k.path.c_str()));
    EXPECT_TRUE(logger.contains("Cannot open the archive " + k.path + ": " + k.why)) << k.path;
  }
}

// A real write fault: under a file-size limit the writes of a large entry
// fail with EFBIG, and the entry fails without leaving its partial file.
TEST_F(UnzipHandlerTest, AWriteFaultFailsTheEntryCleanly) {
  const std::string big(300000, 'b');
  for (int32_t encoding : {0, 1}) {
    SCOPED_TRACE(encoding);
    fs::remove_all(dest);
    ZipWriter zip;
    if (encoding == 1) {
      zip.addLzma2("small", "fits");
      zip.addLzma2("big", big);
    } else {
      zip.addFile("small", "fits");
      zip.addFile("big", big);
    }
    ASSERT_TRUE(zip.write(archive));
    // The limit holds for the whole process and, with the hard limit lowered too, may not be
    // raised again, so it is set in a child. The archive is written before that, outside the
    // limit.
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
      ::signal(SIGXFSZ, SIG_IGN);
      // The limit of 65,536 bytes lets "small" through and stops "big" at 300,000. The signal has
      // to be ignored first: by default it ends the process before the write can return its error.
      const struct rlimit limit = {65536, 65536};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      UnzipHandler handler;
      handler.setEntryEncoding(encoding);
      return handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode) ? 0 : 1;
    });
    // Exactly 1 means that the extraction itself reported failure; 0 would be a success and 2 a
    // limit that could not be set.
    EXPECT_EQ(child.join(), 1);
    EXPECT_EQ(readWholeFile(dest + "/small"), "fits");
    EXPECT_FALSE(fs::exists(dest + "/big"));
  }
}

// An extraction that meets a full disk fails and says why: the file
// system's ENOSPC, which callers name as a full disk; a damaged archive, or
// one that extracts, says nothing of the kind.
TEST_F(UnzipHandlerTest, AFullDiskIsTheFailuresFileSystemError) {
  ZipWriter zip;
  zip.addFile("small.txt", "fits", ZipWriter::kStored, 0100644);
  zip.addFile("big.bin", std::string(256 << 10, 'b'), ZipWriter::kDeflated, 0100644);
  ASSERT_TRUE(zip.write(archive));
  {
    // The same archive extracts on the normal volume first and must leave the error at 0, so the
    // failure below comes from the lack of space and not from the archive.
    UnzipHandler handler;
    ASSERT_TRUE(handler.unzip(archive.c_str(), dest.c_str(), false, UnzipHandler::kEntryMode));
    EXPECT_EQ(handler.fileSystemError(), 0);
  }
  std::string why;
  // Mounting a volume needs rights that not every system grants the test; where they are missing
  // it is skipped with the reason.
  if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  lumora::testing::SmallVolume small(box.path("/Users/Shared/small"), 16 << 10);
  ASSERT_TRUE(small.ok()) << small.error();
  UnzipHandler handler;
  EXPECT_FALSE(handler.unzip(archive.c_str(), box.path("/Users/Shared/small/out").c_str(), false,
                             UnzipHandler::kEntryMode));
  EXPECT_EQ(handler.fileSystemError(), ENOSPC);
  EXPECT_TRUE(UnzipHandler::isDiskFull(handler.fileSystemError()));
}
