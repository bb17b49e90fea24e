// The progress manager: overall percentage by mode, the minutes left with an
// injected clock, the record sent to the view, and the download events of
// web-install mode.

#include "installengine/core/ProgressManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "WorkflowHarness.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"

namespace {

using workflow_test::field;
using workflow_test::Parent;

// One call of normalizeAndUpdateProgress and the figures expected in the message it sends. The
// values p and d go in as the first and second argument, and -1 in either place means that there
// is no report of that kind.
struct Report {
  int64_t at;  // clock, seconds
  int p, d;
  // What the view is sent: progress, minutes left (min, max), desktop-app report.
  int progress, minutesMin, minutesMax;
  // True in the cases exactly where d carries a value, so a product report that follows a
  // desktop-app report turns it back to false.
  bool core;
};

struct ProgressCase {
  const char* what;
  ApplicationMode mode;
  bool nonQZ;
  // The reports go to one manager in this order, so each expected figure depends on the ones
  // before it. In MinutesLeft the report at 1100 s would by itself mean 100 * 80 / 20 = 400 s
  // left, yet 4 and 6 stay, because an estimate may not rise.
  std::vector<Report> reports;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.what; }

// In the first case the desktop app has a share of 30: 50 percent of it gives 15, and 50 percent
// of the product then gives 30 + 50 * 0.7 = 65. A first desktop-app report of 100 cuts the share
// to 5, so 50 gives 5 + 50 * 0.95 = 52.5, sent as 52. With nonQZ the share is 10, which gives 5
// and then 10 + 45 = 55. A report that works out lower leaves the figure already sent, as 40 after
// 50 does with 65.
const ProgressCase kCases[] = {
    {"DesktopAppThenProduct", ApplicationMode::EsdProduct, false,
     {{1000, -1, 50, 15, 0, 0, true}, {1000, 50, -1, 65, 0, 0, false}, {1001, 40, -1, 65, 0, 0, false}}},
    {"WebInstallLikeProduct", ApplicationMode::WXMInstall, false,
     {{1000, -1, 50, 15, 0, 0, true}, {1000, 50, -1, 65, 0, 0, false}}},
    {"DesktopAppAt100WithoutEarlierValue", ApplicationMode::EsdProduct, false,
     {{1000, -1, 100, 5, 0, 0, true}, {1000, 50, -1, 52, 0, 0, false}, {1000, 100, -1, 100, 0, 0, false}}},
    {"DesktopAppAt100AfterAValue", ApplicationMode::EsdProduct, false,
     {{1000, -1, 5, 1, 0, 0, true}, {1000, -1, 60, 18, 0, 0, true}, {1000, -1, 100, 30, 0, 0, true}}},
    {"OutsideTheFamilyHasSmallerShares", ApplicationMode::EsdProduct, true,
     {{1000, -1, 50, 5, 0, 0, true}, {1000, 50, -1, 55, 0, 0, false}, {1000, -1, 100, 55, 0, 0, true}}},
    {"NoReportOfEitherKind", ApplicationMode::EsdProduct, false, {{1000, -1, -1, 0, 0, 0, false}}},
    // Estimates from 31 s on: at 40 s with o = 20, 160 s left, 4 and 6 minutes;
    // they only go down.
    {"MinutesLeft", ApplicationMode::EsdUninstall, false,
     {{1000, 10, -1, 10, 0, 0, false},
      {1030, 20, -1, 20, 0, 0, false},
      {1040, 20, -1, 20, 4, 6, false},
      {1100, 20, -1, 20, 4, 6, false},
      {1400, 80, -1, 80, 2, 4, false}}},
    {"NoEstimateBelowTheThreshold", ApplicationMode::EsdUpdate, false,
     {{1000, 1, -1, 1, 0, 0, false}, {1040, 5, -1, 5, 0, 0, false}, {1041, 6, -1, 6, 12, 14, false}}},
    {"PackageDownload", ApplicationMode::KelpPackageDownload, false,
     {{1000, 30, -1, 30, 0, 0, false}, {1000, 20, -1, 30, 0, 0, false}}},
    {"Suite", ApplicationMode::EsdSuite, false,
     {{1000, 50, -1, 47, 0, 0, false}, {1000, -1, 50, 47, 0, 0, true}}},
};

class OverallProgress : public ::testing::TestWithParam<ProgressCase> {
 protected:
  OverallProgress() : work_("lumora-progress") {}

  // Writes a small metadata file and parses it through the reader that belongs to it. The suite
  // file holds two products and the driver file one; both start with Photo, so the tests can
  // expect the same current product name.
  void loadProducts(Parent& parent, bool suite, bool nonQZ) {
    const std::string path = work_.path() + (suite ? "/SuiteInfo.xml" : "/Driver.xml");
    if (suite)
      std::ofstream(path) << "<SuiteInfo><ProductInfos>"
                             "<ProductInfo><InstallerType>VX</InstallerType><Name>Photo</Name></ProductInfo>"
                             "<ProductInfo><InstallerType>VX</InstallerType><Name>Draw</Name></ProductInfo>"
                             "</ProductInfos></SuiteInfo>\n";
    else
      std::ofstream(path) << "<DriverInfo><ProductInfo><QRPCode>PHSP</QRPCode><EsdDisplayName>Photo"
                             "</EsdDisplayName><IsNonQZProduct>"
                          << (nonQZ ? "true" : "false") << "</IsNonQZProduct></ProductInfo></DriverInfo>\n";
    // A failed ASSERT returns from this helper at once, so the steps below do not run on metadata
    // that was not parsed.
    ASSERT_TRUE(suite ? parent.metaData.initWithSuiteInfoXML(path) : parent.metaData.initWithDriverXML(path));
    parent.metaData.adjustProgressContributions();
    // The current product must be set before any report, since the messages carry its name.
    // Dereferencing begin() needs the non-empty product list that the parse above has delivered.
    parent.metaData.setCurrentProduct(*parent.metaData.begin());
  }

  lumora::testing::Sandbox box_;
  lumora::testing::TempDir work_;
};

TEST_P(OverallProgress, ReportsBecomeTheOverallPercentage) {
  const ProgressCase& c = GetParam();
  Parent parent(c.mode);
  loadProducts(parent, c.mode == ApplicationMode::EsdSuite, c.nonQZ);
  ProgressManager progress(c.mode, &parent.gateway, &parent.analytics, &parent.metaData);
  int64_t now = 0;
  // The lambda reads now by reference, so setting the variable before a report is enough to move
  // the manager's time. The first report's time, 1000 in each case, is the zero point for the
  // elapsed seconds.
  progress.setClock([&] { return now; });
  for (size_t i = 0; i < c.reports.size(); ++i) {
    const Report& r = c.reports[i];
    SCOPED_TRACE(i);
    now = r.at;
    progress.normalizeAndUpdateProgress(r.p, r.d, "");
    const auto sent = parent.toView();
    // Each report sends one message even if the percentage stays the same. The ASSERT also guards
    // the call of back() on the next line against an empty list.
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(sent.back().name, "updateProgress");
    const std::string& data = sent.back().data;
    EXPECT_EQ(field(data, "/messageData/progress"), std::to_string(r.progress));
    EXPECT_EQ(field(data, "/messageData/minutesLeftMin"), std::to_string(r.minutesMin));
    EXPECT_EQ(field(data, "/messageData/minutesLeftMax"), std::to_string(r.minutesMax));
    EXPECT_EQ(field(data, "/messageData/isCoreComponentInstalling"), r.core ? "true" : "false");
    EXPECT_EQ(field(data, "/messageData/isSuite"), c.mode == ApplicationMode::EsdSuite ? "true" : "false");
    // A package download reports no product, so these two fields are expected to be empty although
    // the metadata has been loaded with one.
    if (c.mode == ApplicationMode::KelpPackageDownload) {
      EXPECT_EQ(field(data, "/messageData/productName"), "");
      EXPECT_EQ(field(data, "/messageData/totalProducts"), "");
    } else {
      EXPECT_EQ(field(data, "/messageData/productName"), "Photo");
      EXPECT_EQ(field(data, "/messageData/totalProducts"),
                c.mode == ApplicationMode::EsdSuite ? "2" : "1");
      EXPECT_EQ(field(data, "/messageData/currProdInProgress"), "1");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ProgressManager, OverallProgress, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.what); });

// This uses the parameterized fixture through TEST_F, so there is no parameter and GetParam must
// not be called; the mode is therefore written out.
TEST_F(OverallProgress, TheProductsProgressIsTheOverallOneOrItsOwn) {
  Parent parent(ApplicationMode::EsdSuite);
  loadProducts(parent, true, false);
  ProgressManager progress(ApplicationMode::EsdSuite, &parent.gateway, &parent.analytics, &parent.metaData);
  // This is the same pointer that loadProducts made the current product, so what the manager
  // stores in the current product can be read here.
  SingleProductData* first = *parent.metaData.begin();
  progress.normalizeAndUpdateProgress(80, -1, "");
  // The product keeps the reported 80 as it is, while the overall figure is scaled: the Suite case
  // above turns a report of 50 into 47.
  EXPECT_EQ(first->progress, 80);
  EXPECT_EQ(field(parent.toView().back().data, "/messageData/productProgress"), "80");
  // A desktop-app report leaves a suite product's progress alone.
  progress.normalizeAndUpdateProgress(-1, 40, "");
  EXPECT_EQ(first->progress, 80);
  // Setting the flag is enough for the next message to count on from 1 to 2; the test does not
  // choose another current product.
  first->isCompleted = true;
  progress.normalizeAndUpdateProgress(10, -1, "");
  EXPECT_EQ(field(parent.toView().back().data, "/messageData/currProdInProgress"), "2");
}

// No products are loaded here, so in this mode the manager has to stay silent for either kind of
// report without relying on a current product.
TEST_F(OverallProgress, TheWorkerModeSendsNothing) {
  Parent parent(ApplicationMode::EsdHelper);
  ProgressManager progress(ApplicationMode::EsdHelper, &parent.gateway, &parent.analytics, &parent.metaData);
  progress.normalizeAndUpdateProgress(50, -1, "x");
  progress.normalizeAndUpdateProgress(-1, 50, "");
  EXPECT_TRUE(parent.toView().empty());
}

// Builds the XML text that a worker's report carries as third argument, with the percentage at the
// nested path the manager reads.
std::string downloadData(const std::string& percent) {
  return "<messageData><ProgressData><MsgData><downloadPercentage>" + percent +
         "</downloadPercentage></MsgData></ProgressData></messageData>";
}

// The first argument stays at 5 throughout, so the events can only come from the percentage inside
// the text. Five messages with 100 sent twice must still give one start and one end event, and in
// EsdProduct mode the same messages give none.
TEST_F(OverallProgress, TheWorkersDownloadStartsAndEndsOnceInWebInstallMode) {
  struct Case {
    ApplicationMode mode;
    std::vector<std::string> events;
  };
  const Case cases[] = {{ApplicationMode::WXMInstall, {"event 7", "event 8"}},
                        {ApplicationMode::EsdProduct, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Parent parent(c.mode);
    loadProducts(parent, false, false);
    ProgressManager progress(c.mode, &parent.gateway, &parent.analytics, &parent.metaData);
    for (const char* percent : {"0", "10", "50", "100", "100"})
      progress.normalizeAndUpdateProgress(5, -1, downloadData(percent));
    // Neither a desktop-app report, an empty value nor text that is no XML counts.
    progress.normalizeAndUpdateProgress(-1, 50, downloadData("0"));
    progress.normalizeAndUpdateProgress(5, -1, downloadData(""));
    progress.normalizeAndUpdateProgress(5, -1, "no xml");
    EXPECT_EQ(parent.analytics.recorded(), c.events);
  }
  // A fresh manager is needed because the one in the loop has already sent its events. When 100 is
  // the first value seen, the start event must still come before the end event.
  Parent parent(ApplicationMode::WXMInstall);
  loadProducts(parent, false, false);
  ProgressManager progress(ApplicationMode::WXMInstall, &parent.gateway, &parent.analytics, &parent.metaData);
  progress.trackProgressForAnalytics(downloadData("100"));
  EXPECT_EQ(parent.analytics.recorded(), (std::vector<std::string>{"event 7", "event 8"}));
}

// Reports from several threads at once: each is taken whole, so the figures
// sent never go back in the order the view receives them.
TEST_F(OverallProgress, ReportsFromFourThreadsAreTakenOneAtATime) {
  Parent parent(ApplicationMode::EsdProduct);
  loadProducts(parent, false, false);
  ProgressManager progress(ApplicationMode::EsdProduct, &parent.gateway, &parent.analytics, &parent.metaData);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Threads 1 and 3 send product reports and threads 0 and 2 desktop-app reports, each from 0
      // to 100. The thread number is captured by value, since the loop variable changes while the
      // threads run.
      for (int i = 0; i <= 100; ++i) progress.normalizeAndUpdateProgress(t % 2 ? i : -1, t % 2 ? -1 : i, "");
    });
  // All threads must be joined before the messages are read and before the manager and parent they
  // use by reference go out of scope.
  for (std::thread& t : threads) t.join();
  const auto sent = parent.toView();
  // Four threads send 101 reports each, and 4 * 101 = 404, so none may be dropped or merged.
  ASSERT_EQ(sent.size(), 404u);
  int last = 0;
  for (const auto& m : sent) {
    const int p = std::stoi(field(m.data, "/messageData/progress"));
    // Equal neighbours are allowed, because a report that does not raise the figure sends the old
    // one again.
    EXPECT_GE(p, last);
    last = p;
  }
  EXPECT_EQ(last, 100);
}

}  // namespace
