/*
 * Drives the progress callback, the retry event and the outcome handler against a Host that
 * records what they do to it, then compares the records with expected lists. Each case builds a
 * fresh Host, but some state lives outside it: the last self-update error, the credential texts
 * handed to the library and the EVQWrapper instance. Tests that touch the texts or the instance
 * therefore release them at their end.
 */
#include "launcher/packages/InstallProgress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/evq/EVQWrapper.h"

using qbt::Milestone;

namespace {

// A run that records what the callback and the outcome did.
struct Host : qbt::InstallHost {
  int32_t subState() override { return sub; }
  void setSubState(int32_t s) override { sub = s; }
  bool isSilent() override { return silent; }
  bool isUpdateMode() override { return update; }
  bool userConfirmedQuit() override { return quitConfirmed; }
  void setErrorCode(int32_t c) override { errorCode = c; }
  void setState(int32_t s) override { states.push_back(s); }
  std::string proxyUserName() override { return user; }
  std::string proxyPassword() override { return password; }
  bool errorScreenPending() override { return pending; }
  void setErrorScreenPending(bool p) override { pending = p; }
  double sessionProgress() override { return progress; }
  void showProgressScreen(const std::string& key, bool quit) override {
    // Only the string's name is kept, so a change of the English text doesn't break the tests. A
    // key without an equals sign is kept whole.
    screens.push_back(key.substr(0, key.find('=')) + (quit ? " quit" : " noquit"));
  }
  void updateProgress(double p, bool, bool cancel) override {
    shown.push_back(p);
    cancelEnabled = cancel;
  }
  void setQBTErrorState(int32_t s, bool r, bool retry) override {
    errors.push_back(std::to_string(s) + (r ? " r" : "") + (retry ? " retry" : ""));
  }
  void sendIngestEvent(const std::string& group, const std::string& kind,
                       const std::map<std::string, std::string>& values) override {
    // A map iterates in key order, so the recorded text doesn't depend on the order in which the
    // values were added.
    std::string text = group + " " + kind;
    for (const auto& [k, v] : values) text += " " + k + "=" + v;
    ingest.push_back(text);
  }
  int32_t sendMilestone(Milestone m, CallBackInfo*, const std::string&, const std::string&,
                        bool) override {
    milestones.push_back(m);
    // A fixed value other than 0 lets a test see that the host's answer was passed back and not a
    // default.
    return 7;
  }
  void setInstallStatusXml(const std::string& xml) override { statusXml = xml; }
  IPCWrapper* pipe() override { return nullptr; }

  int32_t sub = 0;
  bool silent = false, update = false, quitConfirmed = false, pending = false;
  // Starts at -1 so that a 0 written by the code under test differs from no write at all.
  int32_t errorCode = -1;
  std::vector<int32_t> states;
  std::string user = "ann", password = "pw";
  double progress = 0;
  std::vector<std::string> screens, errors, ingest;
  std::vector<double> shown;
  bool cancelEnabled = false;
  std::vector<Milestone> milestones;
  std::string statusXml;
};

CallBackInfo record(float p, int32_t type, int32_t status = 0, bool recoverable = false) {
  CallBackInfo info;
  // Zeroing the whole record leaves its text pointers null, which PendingDecisions relies on to
  // see that no credentials were written.
  std::memset(&info, 0, sizeof info);
  info.progressPercentage = p;
  info.eventType = type;
  info.errorCode = status;
  info.recoverable = recoverable;
  return info;
}

}  // namespace

// Progress of 50, 30 and -1 is shown as 52.5, 33.5 and 0, so a value that falls is passed on and
// not held at the highest so far. Event type 0 leaves cancel enabled; type 4 turns it off even at
// 10 percent.
TEST(InstallProgress, ProgressIsScaledAndCancelOnlyEarly) {
  Host host;
  auto info = record(50.0f, 0);
  EXPECT_EQ(qbt::updateProgressCallbackProc(&info, host), 0);
  info = record(30.0f, 0);
  qbt::updateProgressCallbackProc(&info, host);
  info = record(-1.0f, 0);
  qbt::updateProgressCallbackProc(&info, host);
  EXPECT_EQ(host.shown, (std::vector<double>{52.5, 33.5, 0.0}));
  EXPECT_TRUE(host.cancelEnabled);
  info = record(10.0f, 4);
  qbt::updateProgressCallbackProc(&info, host);
  EXPECT_FALSE(host.cancelEnabled);
  EXPECT_EQ(host.errorCode, 0);
}

// Pending decisions are answered before anything else.
TEST(InstallProgress, PendingDecisions) {
  // The sub-state set beforehand is the pending decision, and the callback answers with the same
  // number. An undecided 2 stays in place, while 3, 4 and 5 are used up and reset to 0. Only a
  // retry brings back the download screen, and not in silent mode; credentials are written only
  // when its status is 212.
  struct Case {
    int32_t sub;
    int32_t status;
    bool silent;
    int32_t answer;
    int32_t subAfter;
    bool credentials;
    std::vector<std::string> screens;
  } cases[] = {
      {2, 0, false, 2, 2, false, {}},
      {3, 0, false, 3, 0, false, {}},
      {4, 0, false, 4, 0, false, {}},
      {5, 0, false, 5, 0, false, {"$$$/QBT/DownloadingZQZK quit"}},
      {5, 212, false, 5, 0, true, {"$$$/QBT/DownloadingZQZK quit"}},
      {5, 212, true, 5, 0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sub) + "/" + std::to_string(c.status));
    Host host;
    host.sub = c.sub;
    host.silent = c.silent;
    // In LibraryEvents a type 1 record sends a download start event. That none is recorded here
    // shows that the pending decision was answered first.
    auto info = record(20.0f, 1, c.status, true);
    EXPECT_EQ(qbt::updateProgressCallbackProc(&info, host), c.answer);
    EXPECT_EQ(host.sub, c.subAfter);
    EXPECT_EQ(host.screens, c.screens);
    EXPECT_TRUE(host.ingest.empty());
    if (c.credentials) {
      ASSERT_NE(info.proxyUserName, nullptr);
      // The texts stay as written even when the session's change later.
      host.user = "other";
      EXPECT_STREQ(info.proxyUserName, "ann");
      EXPECT_STREQ(info.proxyPassword, "pw");
    } else {
      EXPECT_EQ(info.proxyUserName, nullptr);
    }
  }
  // The records point into texts held on the callback's side, so they may be released only after
  // the last comparison.
  qbt::releaseCallbackTexts();
}

// With a window, a recoverable 206 shows its screen and retries at once (5), a recoverable 212
// leaves the question open (2, also kept as the sub-state) and a fatal error cancels (4). Silent
// runs show nothing, retry on 206 and cancel on the other two.
TEST(InstallProgress, EventsAndErrors) {
  struct Case {
    const char* what;
    bool silent;
    int32_t type, status;
    bool recoverable;
    int32_t answer;
    std::vector<std::string> errors;
    int32_t subAfter;
  } cases[] = {
      {"window, network lost", false, 0, 206, true, 5, {"206 r"}, 0},
      {"window, proxy", false, 0, 212, true, 2, {"212 r retry"}, 2},
      {"window, fatal", false, 0, 207, false, 4, {"207"}, 0},
      {"silent, network lost", true, 0, 206, true, 5, {}, 0},
      {"silent, recoverable", true, 0, 212, true, 4, {}, 0},
      {"silent, fatal", true, 0, 207, false, 4, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    host.silent = c.silent;
    auto info = record(20.0f, c.type, c.status, c.recoverable);
    EXPECT_EQ(qbt::updateProgressCallbackProc(&info, host), c.answer);
    EXPECT_EQ(host.errors, c.errors);
    EXPECT_EQ(host.sub, c.subAfter);
    // The record carries a progress of 20, yet an error must not move the bar.
    EXPECT_TRUE(host.shown.empty());
  }
  // The value outlives the hosts. The last case has to be one with 207 for this and the event text
  // below to hold.
  EXPECT_EQ(qbt::lastSelfUpdateError(), 207);
  Host host;
  // The first call passes back the host's 7; the second finds nothing left to report and returns 0
  // without another event.
  EXPECT_EQ(qbt::sendDownloadRetryEvent(host), 7);
  EXPECT_EQ(qbt::sendDownloadRetryEvent(host), 0);
  ASSERT_EQ(host.ingest.size(), 1u);
  // Searching backwards from position 0 tests for a prefix. The space after 207 rules out a longer
  // number and shows that more values follow.
  EXPECT_EQ(host.ingest[0].rfind("download retry event.error_code=207 ", 0), 0u);
  EVQWrapper::close();
}

// Follows one run through download start (type 1), download end (type 2) and install start (type
// 5). The event values are the scaled progress cut to whole numbers: 50 gives 52, 100 gives 100
// and 0 gives 5.
TEST(InstallProgress, LibraryEvents) {
  Host host;
  auto info = record(50.0f, 1);
  qbt::updateProgressCallbackProc(&info, host);
  EXPECT_EQ(host.sub, 1);
  info = record(100.0f, 2);
  qbt::updateProgressCallbackProc(&info, host);
  EXPECT_EQ(host.sub, 6);
  info = record(0.0f, 5);
  qbt::updateProgressCallbackProc(&info, host);
  EXPECT_EQ(host.ingest, (std::vector<std::string>{"download start event.value=52",
                                                    "download end event.value=100",
                                                    "install start event.value=5"}));
  EXPECT_EQ(host.milestones, (std::vector<Milestone>{Milestone::kDownloadStart,
                                                      Milestone::kDownloadEnd,
                                                      Milestone::kInstallStart}));
  EXPECT_EQ(host.screens, (std::vector<std::string>{"$$$/QBT/InstallZQZK noquit"}));
  EXPECT_FALSE(host.cancelEnabled);
  // A network error screen comes back with the next rising progress.
  host.pending = true;
  // The session stands at 60. A library progress of 50 scales to 52.5, which is no rise, so the
  // error screen stays; 80 scales to 81 and brings the download screen back.
  host.progress = 60.0;
  info = record(50.0f, 0);
  qbt::updateProgressCallbackProc(&info, host);
  EXPECT_TRUE(host.pending);
  info = record(80.0f, 0);
  qbt::updateProgressCallbackProc(&info, host);
  EXPECT_FALSE(host.pending);
  EXPECT_EQ(host.screens.back(), "$$$/QBT/DownloadingZQZK quit");
  EVQWrapper::close();
}

namespace {
// The text is allocated with strdup and becomes the caller's, who must hand it to fakeFree.
int fakeStatus(char** xml) {
  *xml = strdup("<status/>");
  return 0;
}
int freed = 0;
void fakeFree(char* text) {
  ++freed;
  free(text);
}
}  // namespace

// Success goes to state 17 for a silent install and to 12 with a window or in an update. 6 and 215
// go straight to 17 without reading the status text, and 6 is stored as error code 0. 42 enters 15
// first and then either shows the error or, when silent or after a confirmed quit, moves on to 17.
TEST(InstallProgress, Outcomes) {
  struct Case {
    int32_t status;
    bool silent, update, quitConfirmed;
    std::vector<int32_t> states;
    int32_t errorCode;
    bool statusXml;
    std::vector<std::string> errors;
  } cases[] = {
      {0, true, false, false, {17}, 0, true, {}},
      {0, false, false, false, {12}, 0, true, {}},
      {0, true, true, false, {12}, 0, true, {}},
      {6, true, false, false, {17}, 0, false, {}},
      {215, false, false, false, {17}, 215, false, {}},
      {42, false, false, false, {15}, 42, true, {"42"}},
      {42, false, false, true, {15, 17}, 42, true, {}},
      {42, true, false, false, {15, 17}, 42, true, {}},
      {42, true, true, false, {15, 17}, 42, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Host host;
    host.silent = c.silent;
    host.update = c.update;
    host.quitConfirmed = c.quitConfirmed;
    // Reset for each case so that the count below shows one free for a text that was fetched and
    // none otherwise.
    freed = 0;
    qbt::handleInstallOutcome(c.status, host, fakeStatus, fakeFree);
    EXPECT_EQ(host.states, c.states);
    EXPECT_EQ(host.errorCode, c.errorCode);
    EXPECT_EQ(host.statusXml.empty(), !c.statusXml);
    EXPECT_EQ(freed, c.statusXml ? 1 : 0);
    EXPECT_EQ(host.errors, c.errors);
  }
  EVQWrapper::close();
}
