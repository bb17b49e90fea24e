// The HTML view over the GTK backend: real WebKit pages under an X server of
// the test's own, against pages on disk, the services simulator and a proxy.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "htmlview/HtmlView.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/display/Display.h"
#include "platform/http/TrustSettings.h"
#include "platform/root/MachineFiles.h"
#include "platform/runloop/RunLoop.h"
#include "platform/windows/Windows.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/XServer.h"
#include "testing/net/TestCertificates.h"
#include "testing/net/TestServers.h"
#include "utility/LogHooks.h"

using namespace KIVAUtils::UIUtils;
namespace lp = lumora::platform;
namespace win = lumora::platform::windows;
namespace sim = lumora::standins::sim;

namespace {

// One failure or warning callback flattened into a value, so a test can compare a whole list of
// them at once. An error carries a single URL, which goes into errorUrl and leaves mainUrl empty;
// a warning fills both.
struct Load {
  std::string what;  // "error" or "warning"
  int kind;
  std::string mainUrl, errorUrl;
  int code;
  // Vectors of loads are compared through this, so an expectation also fixes the number of entries
  // and their order.
  bool operator==(const Load& o) const {
    return what == o.what && kind == o.kind && mainUrl == o.mainUrl && errorUrl == o.errorUrl && code == o.code;
  }
};
// Lets a failed comparison print the fields of a load; it sits in the namespace of Load so that
// the test library finds it by argument lookup.
std::ostream& operator<<(std::ostream& out, const Load& l) {
  return out << l.what << "(" << l.kind << ", " << l.mainUrl << ", " << l.errorUrl << ", " << l.code << ")";
}

// What the callbacks received; they run on the main thread.
struct Received {
  // Name and data pairs in order of arrival. Tests index into this list and wait on its size, so
  // it must be emptied before a wait that should ignore earlier messages.
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::string> completed;
  // Errors and warnings share one list, which keeps their relative order; the classification test
  // looks at the last entry to tell whether a load has ended.
  std::vector<Load> loads;
};

// The context is the Received that initData passes as callbackContext, so a view created with
// another context must not use these functions.
void onMessage(const std::string& name, const std::string& data, void* context) {
  static_cast<Received*>(context)->messages.emplace_back(name, data);
}
void onComplete(const std::string& url, void* context) { static_cast<Received*>(context)->completed.push_back(url); }
void onError(HtmlLoadErrorType type, const std::string& url, int code, void* context) {
  static_cast<Received*>(context)->loads.push_back({"error", type, "", url, code});
}
void onWarning(HtmlLoadErrorType type, const std::string& mainUrl, const std::string& errorUrl, int code,
               void* context) {
  static_cast<Received*>(context)->loads.push_back({"warning", type, mainUrl, errorUrl, code});
}

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// caller hands the file's URL to a view.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Members are destroyed in reverse order, so the window goes before the X server that displays it.
// A view is a local of its test and is gone before the window and the Received it points to.
class GtkHtmlViewTest : public ::testing::Test {
 protected:
  // The order matters: the display must be up, and this thread must have run the main loop, before
  // GTK is chosen and a window made. A skip here leaves the window null, and the test body is then
  // not run.
  void SetUp() override {
    if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
    lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
    if (!win::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
    window = std::make_unique<win::Window>("Pages", 800, 600);
    window->show();
    KIVAUtils::SetLogger(nullptr, &log);
  }
  // The hook holds a pointer to the fixture's log, so it is cleared before that member is
  // destroyed. This also runs after a skipped SetUp, where no logger was set.
  void TearDown() override { KIVAUtils::SetLogger(nullptr, nullptr); }

  // Fields not set here keep the defaults of HtmlViewInitData, including the JSObject and
  // messageFromHtml names that the test pages call. The address of received stays valid when a
  // test assigns a fresh value to it.
  HtmlViewInitData initData(const std::string& url = "") {
    HtmlViewInitData data;
    data.parentView = &window->contentView();
    data.url = url;
    data.callbackContext = &received;
    data.messageCallback = onMessage;
    data.loadCompleteCallback = onComplete;
    data.loadErrorCallback = onError;
    data.loadWarningCallback = onWarning;
    return data;
  }

  // Pumps the main run loop (and so GTK) until `done`, at most 30 s.
  bool pumpUntil(const std::function<bool()>& done) {
    // WebKit starts its web and network processes for each view: slow on a
    // loaded machine.
    return lp::RunLoop::main().runUntil(done, std::chrono::seconds(120));
  }

  std::string page(const std::string& name, const std::string& html) {
    writeFile(pages.file(name), html);
    return "file://" + pages.file(name);
  }

  lumora::testing::XServer xserver;
  lumora::testing::Sandbox box;
  lumora::testing::TempDir pages;
  std::unique_ptr<win::Window> window;
  Received received;
  lumora::testing::RecordingLogger log;
};

}  // namespace

TEST_F(GtkHtmlViewTest, PageCallsReachTheCallbackUnparsedAndTheBridgeReturnsOnEveryLoad) {
  // The doubled space in the data would be lost if the JSON were parsed and written out again. The
  // percent signs show that page text is logged as text and not used as a format. The guard on
  // otherMethod keeps an undefined method from raising a script error.
  const std::string url = page("bridge.html", R"html(<html><body><script>
    JSObject.messageFromHtml("pageReady", '{"a": 1,  "b":[2]}');
    JSObject.logWarn("100% done %s %d");
    JSObject.otherMethod && JSObject.otherMethod("x");
  </script></body></html>)html");
  HtmlView view;
  view.createHtmlView(initData(url));
  // The message and the log line are both awaited, so the checks below don't depend on which of
  // them arrives first.
  ASSERT_TRUE(pumpUntil([&] { return received.messages.size() == 1 && log.contains("100%"); }));
  EXPECT_EQ(received.messages[0], std::make_pair(std::string("pageReady"), std::string("{\"a\": 1,  \"b\":[2]}")));
  bool found = false;
  for (const auto& r : log.records())
    if (r.message == "100% done %s %d") {
      found = true;
      EXPECT_EQ(r.level, 40);
      EXPECT_EQ(r.caller2, "JS");
    }
  EXPECT_TRUE(found);

  // The bridge is defined anew for the next page.
  EXPECT_TRUE(view.setUrl(url));
  // The list was not emptied, so the second load brings the count from 1 to 2 and its message sits
  // at index 1.
  ASSERT_TRUE(pumpUntil([&] { return received.messages.size() == 2; }));
  EXPECT_EQ(received.messages[1].first, "pageReady");
}

TEST_F(GtkHtmlViewTest, MessagesToThePageArriveByteForByteAndInOrder) {
  // The page defines messageFromNative before it reports ready, so waiting for that message
  // ensures the function exists when sending starts.
  const std::string url = page("echo.html", R"html(<html><body><script>
    function messageFromNative(name, data) { JSObject.messageFromHtml("echo:" + name, data); }
    JSObject.messageFromHtml("ready", "");
  </script></body></html>)html");
  HtmlView view;
  view.createHtmlView(initData(url));
  ASSERT_TRUE(pumpUntil([&] { return received.messages.size() == 1; }));
  // Each piece could break a message spliced carelessly into script: both kinds of quote, a
  // backslash, a raw newline, a closing script tag, a format conversion and a two-byte UTF-8
  // character.
  const std::string tricky = "\"double\" 'single' back\\slash line\nfeed </script><script>x()</script> %s \xc3\xa9";
  std::thread sender([&] {
    for (int i = 0; i < 5; ++i) view.sendMessageToView("n" + std::to_string(i) + "'\"", tricky);
  });
  // Joining before the loop is pumped works only because sendMessageToView posts without waiting.
  // A call that waited for the main thread would deadlock here.
  sender.join();
  // Six is the ready message plus five echoes, so echo i is found at index 1 + i and a swapped
  // pair would fail.
  ASSERT_TRUE(pumpUntil([&] { return received.messages.size() == 6; }));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(received.messages[1 + i].first, "echo:n" + std::to_string(i) + "'\"");
    EXPECT_EQ(received.messages[1 + i].second, tricky);
  }
}

TEST_F(GtkHtmlViewTest, ScriptsRunInTheMainFrameOrTheFirstChildFrame) {
  // The frame's load event fires after its own script has run, so once the message arrives both
  // values of where are set.
  const std::string url = page("frames.html", R"html(<html><body><script>var where = "main";</script>
    <iframe srcdoc="<script>var where = 'frame';</script>" onload="JSObject.messageFromHtml('frame', '')"></iframe>
  </body></html>)html");
  HtmlView view;
  view.createHtmlView(initData(url));
  ASSERT_TRUE(pumpUntil([&] { return !received.messages.empty(); }));
  EXPECT_EQ(view.executeScript("where", 0), "main");
  EXPECT_EQ(view.executeScript("where", 1), "frame");
  // After C++ unescaping, the script holds two backslashes inside a quoted JavaScript string,
  // which yields one. The result comes back as the bare string, without JSON quotes or escapes.
  EXPECT_EQ(view.executeScript("'quote\" and \\\\ ' + where", 0), "quote\" and \\ main");
  // From another thread the call waits for the main thread.
  std::string fromWorker;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fromWorker = view.executeScript("where + 1", 1);
    done = true;
  });
  // The main thread must keep pumping while the worker waits on it; joining first would block
  // both. The flag is set after the result is stored, and the join then makes the result safe to
  // read.
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(fromWorker, "frame1");
}

TEST_F(GtkHtmlViewTest, LoadResultsAreClassifiedAgainstTheSimulatorAndAClosedPort) {
  sim::ServicesSimulator server(sim::ServicesSimulator::Options{});
  ASSERT_TRUE(server.start()) << server.lastError();
  const std::string base = server.baseURL();
  // Pages are answers of their own (fixtures are served as octet streams).
  auto answer = [&](const char* path, int status, const std::string& body, int delayMs = 0, int times = -1) {
    sim::Fault fault;
    fault.path = path;
    fault.status = status;
    fault.body = body;
    fault.headers = {{"Content-Type", status == 404 ? "image/png" : "text/html"}};
    fault.delayMs = delayMs;
    fault.times = times;
    server.addFault(fault);
  };
  answer("/plain.html", 200, "<html><body>plain</body></html>");
  answer("/image.html", 200, "<html><body><img src=\"/logo.png\"></body></html>");
  answer("/logo.png", 404, "");
  answer("/denied.html", 401, "<html><body>no</body></html>");
  answer("/bad.html", 400, "<html><body>no</body></html>");
  // The port was picked as free, so a connection to it is expected to be refused, giving -1004.
  const int closed = lumora::testing::freeLoopbackPort();
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed) + "/";
  // https is checked against the trusted CA bundle setting: a stranger's certificate fails.
  lumora::testing::TempDir certDir;
  lumora::testing::TestCertificates certs(certDir.path());
  lp::http::setTrustedCABundle(certs.caFile());
  sim::ServicesSimulator::Options tlsOptions;
  tlsOptions.tls = true;
  // The certificate comes from an issuer outside the CA bundle set above, so the handshake fails
  // before any page is served.
  tlsOptions.certFile = certs.unknownIssuerCert();
  tlsOptions.keyFile = certs.serverKey();
  sim::ServicesSimulator stranger(tlsOptions);
  ASSERT_TRUE(stranger.start()) << stranger.lastError();
  const std::string untrusted = stranger.baseURL() + "/plain.html";

  // The cases straddle the limits: 401 is an error while 400 counts as a normal completion, and a
  // 404 on an image only warns because the page itself loaded. Only -1004 gives kind 1; the
  // certificate failure -1200 falls under kind 2.
  struct Case {
    const char* name;
    std::string url;
    std::vector<Load> expected;
  } cases[] = {
      {"a 404 subresource", base + "/image.html", {{"warning", 2, base + "/image.html", base + "/logo.png", 404}}},
      {"a 401 page", base + "/denied.html", {{"error", 2, "", base + "/denied.html", 401}}},
      {"a 400 page", base + "/bad.html", {}},
      {"an unreachable host", unreachable, {{"error", 1, "", unreachable, -1004}}},
      {"an untrusted certificate", untrusted, {{"error", 2, "", untrusted, -1200}}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty record; the previous case's view has already been destroyed
    // at the end of its iteration.
    received = Received();
    HtmlView view;
    view.createHtmlView(initData(c.url));
    // A load ends in a completion or, failing, in an error.
    ASSERT_TRUE(pumpUntil([&] {
      // A warning alone doesn't end the wait, since the image's 404 may be reported before the
      // page completes.
      return !received.completed.empty() || (!received.loads.empty() && received.loads.back().what == "error");
    })) << c.name;
    // Late statuses of subresources still arrive.
    pumpUntil([&] { return received.loads.size() >= c.expected.size(); });
    EXPECT_EQ(received.loads, c.expected) << c.name;
  }

  // A load of the page's own URL cut short by loading it again is cancelled: a
  // warning. The first answer waits far longer than a loaded machine takes to
  // start the second load (the server's end cuts the wait short).
  answer("/plain.html", 200, "<html><body>plain</body></html>", 600000, 1);
  received = Received();
  HtmlView view;
  view.createHtmlView(initData(base + "/plain.html"));
  // Four requests came from the cases above: the image page, its image, the 401 page and the 400
  // page. The fifth is the delayed load, so it has reached the server before it is interrupted.
  // The unreachable and untrusted cases never reach this server.
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() >= 5; }));
  view.setUrl(base + "/plain.html");
  ASSERT_TRUE(pumpUntil([&] { return !received.completed.empty(); }));
  // Exactly one entry is allowed: the cancellation must not also appear as an error, and both its
  // URLs are the page's own.
  EXPECT_EQ(received.loads, (std::vector<Load>{{"warning", 2, base + "/plain.html", base + "/plain.html", -999}}));
}

TEST_F(GtkHtmlViewTest, ProxyChallengesTakeTheProcessWideCredentialsAndRequestsTakeTheOrigin) {
  if (!lumora::testing::TinyProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  lumora::testing::TempDir certDir;
  lumora::testing::TestCertificates certs(certDir.path());
  lp::http::setTrustedCABundle(certs.caFile());
  sim::ServicesSimulator::Options options;
  options.tls = true;
  options.certFile = certs.serverCert();
  options.keyFile = certs.serverKey();
  sim::ServicesSimulator origin(options);
  ASSERT_TRUE(origin.start()) << origin.lastError();
  sim::Fault index;
  index.path = "/index.html";
  index.status = 200;
  index.headers = {{"Content-Type", "text/html"}};
  // The page reports once its image has loaded too, so that leaving it cancels
  // nothing of its own.
  index.body =
      "<html><body><img src='/a.png'><script>window.onload = function () {"
      " JSObject.messageFromHtml('loaded', location.protocol); };</script></body></html>";
  origin.addFault(index);
  sim::Fault image;
  image.path = "/a.png";
  image.status = 200;
  image.headers = {{"Content-Type", "image/png"}};
  origin.addFault(image);
  lumora::testing::TinyProxy proxy({"proxyuser", "proxy-secret"});
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("https_proxy", proxyUrl.c_str(), 1);
  setenv("http_proxy", proxyUrl.c_str(), 1);
  // Exemptions inherited from the environment could let loopback addresses bypass the proxy, and
  // the test would then pass without using it.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");

  HtmlViewInitData data = initData(origin.baseURL() + "/index.html");
  // The credentials are given once, at creation. The later plain http navigation through setUrl
  // relies on them still being in force.
  data.proxyUserName = "proxyuser";
  data.proxyPassword = "proxy-secret";
  data.originHeader = "https://installer.zarvo.test";
  HtmlView view;
  view.createHtmlView(data);
  // Waiting for a message or a load failure lets a refused proxy login end the wait early, and the
  // next line then prints the failure with the proxy's log.
  ASSERT_TRUE(pumpUntil([&] { return !received.messages.empty() || !received.loads.empty(); })) << proxy.log();
  ASSERT_TRUE(received.loads.empty()) << received.loads[0] << "\n" << proxy.log();
  EXPECT_EQ(received.messages[0], std::make_pair(std::string("loaded"), std::string("https:")));
  // Two requests are the page and its image; waiting for both keeps the loop below from checking
  // the page alone.
  ASSERT_TRUE(pumpUntil([&] { return origin.requests().size() >= 2; }));
  // The page and its image reached the origin through the tunnel, the
  // navigation without an Origin of its own and the image with the page's;
  // the proxy's credentials stayed with the proxy.
  for (const auto& request : origin.requests()) {
    EXPECT_EQ(request.header("Origin"), "https://installer.zarvo.test") << request.path;
    EXPECT_EQ(request.header("Proxy-Authorization"), "") << request.path;
  }

  // Plain http goes through the same proxy, one request per connection.
  sim::ServicesSimulator plain(sim::ServicesSimulator::Options{});
  ASSERT_TRUE(plain.start()) << plain.lastError();
  plain.addFault(index);
  plain.addFault(image);
  // Without this reset the message from the https page would satisfy the next wait at once.
  received = Received();
  view.setUrl(plain.baseURL() + "/index.html");
  ASSERT_TRUE(pumpUntil([&] { return !received.messages.empty() || !received.loads.empty(); })) << proxy.log();
  ASSERT_TRUE(received.loads.empty()) << received.loads[0] << "\n" << proxy.log();
  EXPECT_EQ(received.messages[0], std::make_pair(std::string("loaded"), std::string("http:")));
  ASSERT_TRUE(pumpUntil([&] { return plain.requests().size() >= 2; }));
  for (const auto& request : plain.requests()) EXPECT_EQ(request.header("Proxy-Authorization"), "") << request.path;
  // For plain http a proxy sees the full URL in the request line, whereas https shows it only a
  // tunnel to the host. Finding the URL in its log proves the request didn't go direct.
  EXPECT_NE(proxy.log().find("GET " + plain.baseURL() + "/index.html"), std::string::npos) << proxy.log();
  // The password must not appear in any logged message, from either navigation.
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("proxy-secret"), std::string::npos);
}

TEST_F(GtkHtmlViewTest, TheScreenAndTheUserAgentComeFromTheMonitorAndWebKit) {
  const auto size = lp::display::mainDisplayPixelSize();
  EXPECT_EQ(size.width, 1280);  // the test's X server
  EXPECT_EQ(size.height, 800);
  const auto screen = lp::dialogs::mainScreen();
  EXPECT_EQ(screen.width, 1280);
  EXPECT_EQ(screen.scaleFactor, 1);
  EXPECT_EQ(lp::dialogs::mainScreenResolution().width, 72);  // what the DPI ratio reads
  const std::string agent = lp::display::defaultWebViewUserAgent();
  // Differing from the built-in constant shows that the string was obtained from WebKit and is not
  // the fallback.
  EXPECT_NE(agent, lp::display::kDefaultWebViewUserAgent);
  EXPECT_NE(agent.find("AppleWebKit/"), std::string::npos) << agent;
}

TEST_F(GtkHtmlViewTest, NewWindowsOpenOnlyWebAddressesOutsideTheView) {
  box.installProgram("/usr/bin/open", OPEN_STANDIN);
  const std::string url = page("links.html", R"html(<html><body>
    <a id="web" target="_blank" href="https://zarvo.test/help">help</a>
    <a id="local" target="_blank" href="file:///etc/passwd">local</a>
    <script>JSObject.messageFromHtml("ready", "");</script></body></html>)html");
  HtmlView view;
  view.createHtmlView(initData(url));
  ASSERT_TRUE(pumpUntil([&] { return !received.messages.empty(); }));
  // The local link is clicked first, so if it were wrongly opened its address would be expected
  // ahead of the web one and the exact comparison below would fail.
  view.executeScript("document.getElementById('local').click(); document.getElementById('web').click();", 0);
  std::string opened;
  ASSERT_TRUE(pumpUntil([&] {
    // The file doesn't exist until something is opened and may briefly be empty, so the wait
    // continues until it has content.
    if (box.exists(lp::files::kOpenedURLsFile)) opened = box.readFile(lp::files::kOpenedURLsFile);
    return !opened.empty();
  }));
  EXPECT_EQ(opened, "https://zarvo.test/help\n");
  EXPECT_TRUE(log.contains("Refused to open a new window"));
  EXPECT_EQ(view.executeScript("location.href", 0), url);  // the view stayed on its page
}
