// The log-collector flow as a root parent would run it: the tool downloaded
// from the services simulator, checked, run as the console user "nobody",
// and the one closing event of each run.

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "standins/programs/logwell/Logwell.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/desktopapp/LogwellPackage.h"
#include "testing/net/TestCertificates.h"
#include "webinstaller/ui/LwtWorkflowHandler.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
namespace lw = lumora::standins::logwell;
using lumora::testing::LogwellPackage;
using lumora::testing::waitUntil;

// An upper bound for one wait, which may cover the download, the signature checks and the tool's
// run. The first test also holds the event's count to 90, so change the two together.
constexpr auto kRunDeadline = std::chrono::seconds(90);

// One run's record, its lines by key ("arg" and the others in order).
using Record = std::multimap<std::string, std::string>;

// Splits each line at its first '=' only, so "arg=sourceApp=LQA" gives the key "arg" and the value
// "sourceApp=LQA". A line without '=' becomes a key with an empty value, and a last line without a
// line feed still counts. Equal keys keep their order in the multimap, which lets a test compare
// the arguments in sequence.
Record parseRecord(const std::string& text) {
  Record record;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    record.emplace(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    start = end + 1;
  }
  return record;
}

std::string one(const Record& record, const std::string& key) {
  auto it = record.find(key);
  return it == record.end() ? "<none>" : it->second;
}

// The document as an indented outline: element, attributes, text.
void outline(const pugi::xml_node& node, int depth, std::string& out) {
  // Two spaces for each level, so a child of a "log" element, at depth 2, starts after four
  // spaces. Text is printed on its element's own line, which is why the loop below descends into
  // elements only.
  out += std::string(depth * 2, ' ') + node.name();
  for (const pugi::xml_attribute& a : node.attributes())
    out += std::string(" ") + a.name() + "=" + a.value();
  const std::string text = node.text().get();
  if (!text.empty()) out += " \"" + text + "\"";
  out += "\n";
  for (const pugi::xml_node& child : node.children())
    if (child.type() == pugi::node_element) outline(child, depth + 1, out);
}

// Plays the root parent: a sandbox whose console user is "nobody", a signing identity trusted
// there, and a TLS simulator that serves the published tool. A test calls publish and, if the tool
// should behave in a special way, scenario; it then starts a handler and reads the outcome from
// the recorded events and the tool's own records.
class LogCollection : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // A skip returns from SetUp here and the test body does not run, but TearDown still does. That
    // is why the base class is set up first and the pointers below may still be null then.
    if (geteuid() != 0) GTEST_SKIP() << "the tool runs as another user: needs root";
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    nobody = pw->pw_uid;
    nobodyGroup = pw->pw_gid;
    // The tool runs as "nobody" and has to pass through the sandbox root to reach its scenario,
    // its records and the home folder.
    chmod(box.root().c_str(), 0755);
    box.setConsoleUser("nobody");
    const std::string home = box.home();
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), nobody, nobodyGroup), 0);
    records = box.makeDir(lw::kRecordFolder);
    // Root makes this folder but the tool writes its record as "nobody". Setting the mode
    // explicitly also makes it independent of the umask.
    fs::permissions(records, fs::perms(0777));

    box.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
    fs::create_directories(work.path() + "/signing");
    signing = std::make_unique<lumora::testing::CodeSigning>(work.path() + "/signing");
    signing->trustUnderSystemRoot();
    fixtures = work.path() + "/fixtures";
    sim::ServicesSimulator::Options options;
    options.fixturesDir = fixtures;
    // The simulator and the package service are given the same fixtures folder, so what the
    // service publishes is what the simulator can serve.
    ASSERT_TRUE(sim::startOverTls(work.path() + "/certs", certs, server, options)) << server->lastError();
    packages = std::make_unique<sim::PackageService>(*server, fixtures);

    // A recognisable value: the tests look for it in the token file and make sure that it does not
    // appear in the configuration.
    context->userProfile->accessToken = "token-for-the-tool";
    // The environment belongs to the whole process, so a scenario left by an earlier test would
    // steer this one's tool. TearDown clears it for the same reason.
    unsetenv(lw::kScenarioVariable);
  }
  void TearDown() override {
    unsetenv(lw::kScenarioVariable);
    WorkflowTest::TearDown();
  }

  // Publishes the tool and points the run at it.
  void publish(LogwellPackage::Options o) {
    // The two program paths are filled in here, so a caller sets only what its case changes. Each
    // call also replaces the manifest address in the context, so a test that wants another address
    // must set it after publishing.
    o.tool = LOGWELL_STANDIN;
    o.codesignTool = CODESIGN_STANDIN;
    context->setLwtManifestUrl(LogwellPackage::publish(*packages, *signing, work.path() + "/lwt", o));
  }
  // The user's logs folder, as the user's own.
  void makeUserLogsFolder() {
    // Root creates each level, and a new folder belongs to its creator. The owner is therefore
    // changed level by level: "Library", then "Library/Logs", then "Library/Logs/LWT".
    std::string path = box.home();
    for (const char* part : {"/Library", "/Logs", "/LWT"}) {
      path += part;
      fs::create_directories(path);
      ASSERT_EQ(chown(path.c_str(), nobody, nobodyGroup), 0);
    }
  }
  // Read by the tool: it lies in the sandbox's shared tmp.
  void scenario(int exitStatus, bool archive, const std::string& waitFor = "") {
    // The exit status and the archive flag decide how the tool ends. With waitFor set, the tool
    // holds on until a file of that name appears, which lets a test act while it is surely
    // running.
    lumora::platform::Plist plist;
    plist.setInt("ExitStatus", exitStatus);
    plist.setBool("Archive", archive);
    if (!waitFor.empty()) plist.setString("WaitFor", waitFor);
    const std::string file = box.path("/tmp/logwell-scenario.plist");
    ASSERT_TRUE(plist.save(file));
    setenv(lw::kScenarioVariable, file.c_str(), 1);
  }
  std::string logsFolder() const { return box.home() + "/Library/Logs/LWT"; }

  // Returns a copy made under the lock, because the collection sends its event from another thread
  // while the test polls.
  std::vector<TestParts::Event> events() {
    std::lock_guard<std::mutex> lock(parts.mutex);
    return parts.events;
  }
  // Ends at the first event, so it cannot show that there was only one; the tests check the number
  // themselves.
  bool waitForEvent() {
    return waitUntil([&] { return !events().empty(); }, kRunDeadline);
  }
  // The records of the tool's runs so far.
  std::vector<Record> toolRuns() const {
    // Each run leaves one file in the folder, so the size of the result is the number of runs.
    std::vector<Record> runs;
    for (const auto& entry : fs::directory_iterator(records))
      runs.push_back(parseRecord(lumora::testing::readWholeFile(entry.path().string())));
    return runs;
  }
  // The file can exist before its "started" line has been written, so both are required.
  bool toolStarted() {
    const auto runs = toolRuns();
    return runs.size() == 1 && runs[0].count("started") == 1;
  }

  // Declared before the members that keep files below it, so it is destroyed after them. The
  // package service likewise comes after the server it was given and goes first.
  lumora::testing::TempDir work;
  uid_t nobody = 0;
  gid_t nobodyGroup = 0;
  std::string records;
  std::unique_ptr<lumora::testing::CodeSigning> signing;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::string fixtures;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::PackageService> packages;
};

TEST_F(LogCollection, TheCheckedCopyRunsAsTheConsoleUserAndTheArchiveIsReported) {
  publish({});
  // The tool goes on once its process has been seen, as a real one that
  // takes its time would be.
  const std::string release = box.path("/tmp/release");
  scenario(0, true, release);
  // An older archive of another run stays out of the answer.
  makeUserLogsFolder();
  std::ofstream(logsFolder() + "/ZarvoLogs_1_1.zip") << "old";

  LwtWorkflowHandler* handler = context->getLwtWorkflowHandler();
  handler->startLwtWorkflow("P44");
  // Set by the time the start call returns. The tool is still held by the missing release file, so
  // the run cannot have ended and cleared it.
  EXPECT_TRUE(workflow->lwtRunning);
  ASSERT_TRUE(waitUntil([&] { return !handler->currentProcessId().empty(); }, kRunDeadline));
  std::ofstream(release) << "go";
  ASSERT_TRUE(waitForEvent());
  const std::string folder = handler->lwtFolder;
  EXPECT_EQ(folder, context->getTempLocation() + "/LWT");

  const auto runs = toolRuns();
  ASSERT_EQ(runs.size(), 1u);
  const Record& run = runs[0];
  EXPECT_EQ(one(run, "uid"), std::to_string(nobody) + " " + std::to_string(nobody));
  std::vector<std::string> args;
  for (auto [it, end] = run.equal_range("arg"); it != end; ++it) args.push_back(it->second);
  EXPECT_EQ(args, (std::vector<std::string>{"sourceApp=LQA", "hostName=QZDI",
                                            "configFile=" + folder + "/lwtConfig.xml"}));
  EXPECT_EQ(one(run, "config"), "read");
  // One for each "log" element of the configuration that is compared at the end of this test.
  EXPECT_EQ(one(run, "logs"), "5");
  EXPECT_EQ(one(run, "token"), "read");
  // Not the downloaded program: a private copy, gone with the run.
  const std::string program = one(run, "program");
  EXPECT_EQ(program.find(folder), std::string::npos) << program;
  EXPECT_NE(program.find("/Logwell tool.app/Contents/MacOS/Logwell tool"), std::string::npos);
  // Three steps up from the program: "MacOS", "Contents", then the bundle "Logwell tool.app"
  // itself, which must be gone.
  EXPECT_FALSE(fs::exists(fs::path(program).parent_path().parent_path().parent_path()));

  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  const TestParts::Event& event = sent[0];
  EXPECT_EQ(event.subcategory, "Log Collection");
  EXPECT_EQ(event.type, "success");
  EXPECT_EQ(event.subtype, "log");
  EXPECT_EQ(event.value, one(run, "archive"));
  // A search from the end limited to position 0 is a test for a prefix. The underscore after the
  // process id matters: without it, 123 would also accept an archive of 1230.
  EXPECT_EQ(event.value.rfind("ZarvoLogs_" + one(run, "pid") + "_", 0), 0u) << event.value;
  EXPECT_EQ(handler->currentProcessId(), one(run, "pid"));
  EXPECT_EQ(event.extra.at("event.error_code"), "P44");
  EXPECT_LE(std::stoll(event.extra.at("event.count")), 90);
  EXPECT_EQ(event.extra.count("qzi.sub_error_code"), 0u);
  EXPECT_EQ(mediator->names(), (std::vector<std::string>{"showLWTProgress", "showLWTComplete"}));

  // The folder and the configuration belong to the user alone; the token
  // is gone once the tool has ended.
  struct stat st {};
  // lstat does not follow links, so a link in place of the folder or the file would show its own
  // data here.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat((folder + "/lwtConfig.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(folder + "/ORNToken.tmp"));

  const std::string text = lumora::testing::readWholeFile(folder + "/lwtConfig.xml");
  EXPECT_NE(text.find("\n  <log"), std::string::npos) << "pretty-printed";
  EXPECT_EQ(text.find("token-for-the-tool"), std::string::npos);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(text.c_str()));
  std::string tree;
  outline(document.document_element(), 0, tree);
  // Comparing the outline instead of the raw text leaves quoting and white space out of it, while
  // the order of elements and attributes still counts.
  EXPECT_EQ(tree,
            "logs\n"
            "  log id=ORN value=" + folder + "/ORNToken.tmp\n"
            "  log id=Lumora\n"
            "    root_path \"userLogs\"\n"
            "    extended_path \"Lumora/\"\n"
            "    destination_folder \"LogwellPath_userTemp\"\n"
            "    folder value=TRUE getfull=TRUE\n"
            "  log id=Lumora\n"
            "    root_path \"LibraryLogs\"\n"
            "    extended_path \"Lumora/\"\n"
            "    destination_folder \"LogwellPath_systemTemp\"\n"
            "    folder value=TRUE getfull=TRUE\n"
            "  log id=VRTClient.log\n"
            "    root_path \"userLogs\"\n"
            "    destination_folder \"LogwellPath_userTemp\"\n"
            "    folder value=TRUE getfull=FALSE\n"
            "    restrictFiles value=FALSE\n"
            "      restrictFileNames\n"
            "        restrictFileName value=VRT\n"
            "  log id=VRTClientFolder\n"
            "    root_path \"userLogs\"\n"
            "    extended_path \"VRT\"\n"
            "    destination_folder \"LogwellPath_userTemp/VRT/\"\n"
            "    folder value=TRUE getfull=TRUE\n");
}

TEST_F(LogCollection, EachFailureEndsInOneErrorEventWithItsCode) {
  using Package = void (*)(LogwellPackage::Options&);
  // A null package publishes the intact, properly signed tool, and a null beforeRun leaves the
  // circumstances alone. Each row thus departs from a good run in one point only.
  struct Case {
    const char* name;
    Package package;                 // the published tool
    std::function<void()> beforeRun;  // the run's circumstances
    int subErrorCode;
    bool toolRuns;
  } cases[] = {
      {"no network", nullptr,
       [this] { context->setLwtManifestUrl("https://127.0.0.1:1/packages/none/manifest.xml"); }, 1,
       false},
      {"no program in the bundle", [](LogwellPackage::Options& o) { o.withProgram = false; }, nullptr,
       2, false},
      {"changed after signing", [](LogwellPackage::Options& o) { o.tampered = true; }, nullptr, 3,
       false},
      {"signed below an untrusted root",
       [](LogwellPackage::Options& o) { o.trustedSigner = false; }, nullptr, 3, false},
      {"signed by another maker",
       [](LogwellPackage::Options& o) { o.signer = "Zarvo Systems Incorporated Ltd"; }, nullptr, 4,
       false},
      {"the tool's own failure", nullptr, [this] { scenario(7, true); }, 7, true},
      {"no archive uploaded", nullptr, [this] { scenario(0, false); }, 10, true},
      {"no work folder", nullptr,
       [this] {
         // The temporary location is a file: nothing can be made below it.
         context->tempLocation = box.writeFile("/tmp/not-a-folder", "x");
       },
       12, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // All cases share one fixture. An event left from the case before would end waitForEvent at
      // once, and old records or archives would be counted for this run.
      std::lock_guard<std::mutex> lock(parts.mutex);
      parts.events.clear();
    }
    mediator->clear();
    for (const auto& entry : fs::directory_iterator(records)) fs::remove(entry.path());
    fs::remove_all(logsFolder());
    unsetenv(lw::kScenarioVariable);
    LogwellPackage::Options o;
    o.name = "lwt" + std::to_string(n++);
    if (c.package) c.package(o);
    publish(o);
    // Has to follow publish: the "no network" case replaces the manifest address that publish has
    // just set.
    if (c.beforeRun) c.beforeRun();
    {
      // The block destroys the handler before the results are read, so an extra event sent while
      // it shuts down would be counted too.
      LwtWorkflowHandler handler;
      handler.startLwtWorkflow("K3");
      ASSERT_TRUE(waitForEvent());
    }
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "error");
    EXPECT_EQ(sent[0].value, "");
    EXPECT_EQ(sent[0].extra.at("qzi.sub_error_code"), std::to_string(c.subErrorCode));
    EXPECT_EQ(sent[0].extra.at("event.error_code"), "K3");
    // A tool that fails a check must never be started, so those cases leave no record at all.
    EXPECT_EQ(toolRuns().size(), c.toolRuns ? 1u : 0u);
    // Progress is shown only once the work folder exists; the end always.
    const auto names = mediator->names();
    EXPECT_EQ(names.size(), c.subErrorCode == 12 ? 1u : 2u);
    if (!names.empty()) {
      EXPECT_EQ(names.back(), "showLWTComplete");
    }
    // Undoes the "no work folder" case, so that its place in the table does not matter.
    context->tempLocation.clear();
  }
}

// The tool's exit status still decides the type, 0 for success and 5 for error, but both carry
// code 11 and no archive name. The completion message is not sent to the view either.
TEST_F(LogCollection, LeavingTheScreensWhileTheToolRunsReportsCode11) {
  struct Case {
    int exitStatus;
    const char* type;
  } cases[] = {{0, "success"}, {5, "error"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitStatus);
    {
      std::lock_guard<std::mutex> lock(parts.mutex);
      parts.events.clear();
    }
    mediator->clear();
    for (const auto& entry : fs::directory_iterator(records)) fs::remove(entry.path());
    LogwellPackage::Options o;
    o.name = "left" + std::to_string(n++);
    publish(o);
    // A name for each case: the file written in the first case would otherwise release the second
    // tool before the flag is cleared.
    const std::string release = box.path("/tmp/release-" + o.name);
    scenario(c.exitStatus, true, release);
    {
      LwtWorkflowHandler handler;
      handler.startLwtWorkflow("P9");
      ASSERT_TRUE(waitUntil([&] { return toolStarted(); }, kRunDeadline));
      workflow->lwtRunning = false;  // as "postLWTWorkflowQuit" clears it
      std::ofstream(release) << "go";
      ASSERT_TRUE(waitForEvent());
      EXPECT_FALSE(handler.finished);
    }
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, c.type);
    EXPECT_EQ(sent[0].value, "");
    EXPECT_EQ(sent[0].extra.at("qzi.sub_error_code"), "11");
    EXPECT_EQ(mediator->names(), std::vector<std::string>{"showLWTProgress"});
  }
}

TEST_F(LogCollection, DestructionKillsAnUnfinishedTool) {
  publish({});
  // Nobody creates this file, so only the handler's destruction can end the tool.
  scenario(0, true, box.path("/tmp/never"));
  auto handler = std::make_unique<LwtWorkflowHandler>();
  handler->startLwtWorkflow("P1");
  ASSERT_TRUE(waitUntil([&] { return toolStarted(); }, kRunDeadline));
  const pid_t pid = std::stoi(one(toolRuns()[0], "pid"));
  handler.reset();
  // Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
  // has waited for would still answer 0, so this also shows that it was reaped.
  EXPECT_NE(kill(pid, 0), 0) << "the tool still runs";
  EXPECT_EQ(toolRuns()[0].count("end"), 0u);
  // The run's analytics have closed: nothing is sent from the destruction.
  EXPECT_TRUE(events().empty());
}

TEST_F(LogCollection, LinksPlantedInTheWorkFolderAreReplacedNotWrittenThrough) {
  const std::string folder = box.makeDir("/tmp/planted");
  const std::string victim = box.writeFile("/tmp/victim", "keep");
  // Both names lead to the victim file, so writing through either link would change its text.
  fs::create_symlink(victim, folder + "/lwtConfig.xml");
  fs::create_symlink(victim, folder + "/ORNToken.tmp");
  LwtWorkflowHandler handler;
  std::string config;
  ASSERT_EQ(handler.createLWTConfigFile(folder, config), 0);
  EXPECT_EQ(config, folder + "/lwtConfig.xml");
  EXPECT_EQ(lumora::testing::readWholeFile(victim), "keep");
  for (const char* name : {"/lwtConfig.xml", "/ORNToken.tmp"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(lstat((folder + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, nobody);
  }
  EXPECT_EQ(lumora::testing::readWholeFile(folder + "/ORNToken.tmp"), "token-for-the-tool");
}

TEST_F(LogCollection, TheArchiveIsTheOneNamedWithTheWholeProcessId) {
  // With a process id, the name must hold it whole: 1230 does not serve for 123. The answer starts
  // at the "ZarvoLogs" part, so "up_123_ZarvoLogs-a.zip" gives "ZarvoLogs-a.zip". Without an id, a
  // single file with that part is accepted, but two are ambiguous and give 10, as does finding
  // none.
  struct Case {
    const char* pid;
    std::vector<std::string> files;
    int32_t result;
    const char* name;
  } cases[] = {
      {"123", {"ZarvoLogs_1230_5.zip"}, 10, ""},
      {"123", {"ZarvoLogs_1230_5.zip", "ZarvoLogs_123_5.zip", "other.zip"}, 0, "ZarvoLogs_123_5.zip"},
      {"123", {"up_123_ZarvoLogs-a.zip"}, 0, "ZarvoLogs-a.zip"},
      {"123", {"upload_123.zip"}, 10, ""},
      {"", {"a_ZarvoLogs_7.zip"}, 0, "ZarvoLogs_7.zip"},
      {"", {"no-prefix.zip"}, 10, ""},
      {"", {"a_ZarvoLogs_7.zip", "b_ZarvoLogs_8.zip"}, 10, ""},
      {"", {}, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files) + " pid " + c.pid);
    fs::remove_all(logsFolder());
    fs::create_directories(logsFolder());
    for (const std::string& file : c.files) std::ofstream(logsFolder() + "/" + file) << "x";
    LwtWorkflowHandler handler;
    // Set by hand in place of a run, since only the choice among the files is tested.
    handler.lwtProcessId = c.pid;
    std::string name;
    EXPECT_EQ(handler.getUploadedLogFileName(name), c.result);
    EXPECT_EQ(name, c.name);
  }
}


// Holds the collection's event inside its send until the analytics close, or
// for a second at most, and notes a close that came during the send.
class HoldingParts : public TestParts {
 public:
  void sendIngestEvent(const std::string& contextGuid, const std::string& subcategory,
                       const std::string& type, const std::string& subtype,
                       const std::string& value, const EventParams& extra) override {
    if (subcategory == "Log Collection") {
      sending = true;
      // The time limit is needed because a correct close waits for this send: without it, the two
      // would wait for each other forever.
      waitUntil([&] { return closed.load(); }, std::chrono::seconds(1));
      closedDuringSend = closed.load();
    }
    TestParts::sendIngestEvent(contextGuid, subcategory, type, subtype, value, extra);
    sending = false;
  }
  void closeAnalytics() override {
    closed = true;
    TestParts::closeAnalytics();
  }
  // Atomic because the collection's thread writes them while the test's thread reads or closes.
  std::atomic<bool> sending{false}, closed{false}, closedDuringSend{false};
};

using EndOfRun = WorkflowTestOf<HoldingParts>;

// The run's end closes the analytics only once the collection has sent its
// event: a close in between frees the analytics under the collect thread.
TEST_F(EndOfRun, TheAnalyticsCloseAfterTheCollectionsLastEvent) {
  // No tool is published here: the test needs only the event that ends the collection, whatever
  // its outcome.
  context->getLwtWorkflowHandler()->startLwtWorkflow("715");
  ASSERT_TRUE(waitUntil([&] { return parts.sending.load(); }, kRunDeadline));
  ApplicationContext::deleteInstance();
  // Both checks are needed: the second alone would also pass if the analytics had never been
  // closed.
  EXPECT_TRUE(parts.closed);
  EXPECT_FALSE(parts.closedDuringSend);
}

}  // namespace
}  // namespace webinstaller::testing
