// The shared workflow and progress records on the wire: every field at its
// offset against hand-built bytes, payloads of the wrong size, the error
// texts' limits, descriptions on the wire and the apply path.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/Sandbox.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WorkflowManager.h"

namespace {

using webinstaller::ApplicationContext;
using W = webinstaller::WorkflowManager;
using Bytes = std::vector<uint8_t>;

// Writes the lowest byte first, whatever the host's byte order: 0x1706 becomes 06 17 00 00.
void put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies no terminating NUL and checks no bounds: the caller's buffer must be zero-filled and long
// enough.
void putText(Bytes& bytes, size_t at, const std::string& text) {
  std::memcpy(bytes.data() + at, text.data(), text.size());
}

// Gives the form in which applyWorkflowData and applyProgressData take their payloads.
std::string base64(const Bytes& bytes) {
  std::string text;
  KIVAUtils::StringUtils::EncodeDataInBase64(bytes.data(), static_cast<int32_t>(bytes.size()), text);
  return text;
}

// Returns the wire bytes as a vector, so that comparing two records also compares their sizes.
Bytes encoded(const W::WorkflowData& record) {
  uint8_t wire[W::kWorkflowDataWireSize];
  W::encodeWorkflowData(record, wire);
  return Bytes(wire, wire + sizeof wire);
}

// A record with a distinct value in every field, and its bytes built by hand.
W::WorkflowData sampleRecord() {
  // Each flag is set opposite to its value in a fresh record, so a flag that is skipped in
  // encoding or decoding cannot pass by keeping its default.
  W::WorkflowData record;
  record.state = W::INSTALLING_ZQZ;
  record.uiAction = W::UI_ACTION_CONTINUE;
  record.packageLibraryRequest = 5;
  record.errorCode = -212;
  record.recoverable = 0;
  std::snprintf(record.shownErrorCode, 100, "%s", "P212");
  std::snprintf(record.errorText, 100, "%s", "CDN_SERVER_ERROR");
  record.errorDescription = "net down";
  record.quitConfirmed = 1;
  record.quitConfirmationShown = 1;
  record.asyncInstallAllowed = 0;
  record.installHelperLaunched = 0;
  record.zqzProgress = 42.5f;
  record.screen = W::MAIN_SCREEN;
  return record;
}

// The layout under test is 264 bytes: four 32-bit numbers, a flag at 16, two 100-byte texts at 17
// and 117, the description's length at 224 and its text at 225 to 247, four flags from 248, the
// progress at 252 and the screen at 256. The gaps at 217 to 223 and 260 to 263 stay zero.
Bytes sampleBytes() {
  Bytes bytes(264, 0);
  // State, action and screen are plain numbers here, not enumerators, so renumbering one of them
  // fails the test instead of silently changing the wire.
  put32(bytes, 0, 0x1706);
  put32(bytes, 4, 7);
  put32(bytes, 8, 5);
  // Negative codes travel in two's complement: -212 is 0xFFFFFF2C, stored as 2C FF FF FF.
  put32(bytes, 12, static_cast<uint32_t>(-212));
  bytes[16] = 0;
  putText(bytes, 17, "P212");
  putText(bytes, 117, "CDN_SERVER_ERROR");
  // The length byte holds twice the number of bytes: 8 for "net down" gives 16.
  bytes[224] = 2 * 8;
  putText(bytes, 225, "net down");
  bytes[248] = 1;
  bytes[249] = 1;
  bytes[250] = 0;
  bytes[251] = 0;
  put32(bytes, 252, 0x422A0000);  // 42.5f
  put32(bytes, 256, 11);
  return bytes;
}

// The manager belongs to the ApplicationContext singleton and the fixture only borrows it. A test
// that calls deleteInstance() must fetch the pointer again before using it.
class Record : public ::testing::Test {
 protected:
  void SetUp() override { workflow = ApplicationContext::getInstance()->workflowManager.get(); }
  // Drops the singleton while the sandbox still exists, so no state passes from one test to the
  // next.
  void TearDown() override { ApplicationContext::deleteInstance(); }

  lumora::testing::Sandbox box;
  W* workflow = nullptr;
};

TEST(RecordWire, EveryFieldSitsAtItsOffset) {
  EXPECT_EQ(encoded(sampleRecord()), sampleBytes());

  uint8_t wire[W::kWorkflowDataWireSize];
  const Bytes bytes = sampleBytes();
  std::memcpy(wire, bytes.data(), sizeof wire);
  W::WorkflowData decoded;
  W::decodeWorkflowData(wire, decoded);
  EXPECT_TRUE(W::isSameWorkflowData(decoded, sampleRecord()));
  // Checked on its own because isSameWorkflowData leaves the progress out.
  EXPECT_EQ(decoded.zqzProgress, 42.5f);

  // A fresh record: recoverable, asynchronous install and helper launched.
  Bytes fresh(264, 0);
  fresh[16] = fresh[250] = fresh[251] = 1;
  EXPECT_EQ(encoded(W::WorkflowData()), fresh);

  W::ProgressData progress{3, 5, 40};
  uint8_t progressWire[W::kProgressDataWireSize];
  W::encodeProgressData(progress, progressWire);
  // Three 32-bit numbers, lowest byte first, with nothing between them: 12 bytes.
  EXPECT_EQ(Bytes(progressWire, progressWire + 12), (Bytes{3, 0, 0, 0, 5, 0, 0, 0, 40, 0, 0, 0}));
}

TEST(RecordWire, ChangeTestIgnoresOnlyTheProgress) {
  W::WorkflowData a = sampleRecord();
  W::WorkflowData b = a;
  b.zqzProgress = 99;
  EXPECT_TRUE(W::isSameWorkflowData(a, b));
  // The comparison covers the whole 100-byte buffer, including what follows the NUL, so leftovers
  // behind a shorter text would count as a change.
  b.errorText[99] = 'x';  // the last byte of a text counts too
  EXPECT_FALSE(W::isSameWorkflowData(a, b));
  // Starting again from the original keeps each check down to a single difference.
  b = a;
  b.errorDescription += "!";
  EXPECT_FALSE(W::isSameWorkflowData(a, b));
  b = a;
  b.installHelperLaunched = 1;
  EXPECT_FALSE(W::isSameWorkflowData(a, b));
}

// The field has 23 bytes and the last one stays NUL, which leaves 22 for text. Longer descriptions
// are cut without an error, and the receiver sees only the cut text.
TEST(RecordWire, DescriptionsCrossAtMostTwentyTwoBytes) {
  struct Case {
    std::string description;
    std::string onWire;
  } cases[] = {
      {"", ""},
      {"short", "short"},
      {std::string(22, 'a'), std::string(22, 'a')},
      {"qzi.error.orn.insecureUrl : http://example.test/", "qzi.error.orn.insecure"},
      // A cut never splits a character: 21 bytes, then a two-byte one.
      {std::string(21, 'b') + "\xC3\xA9" + "tail", std::string(21, 'b')},
  };
  for (const Case& c : cases) {
    W::WorkflowData record;
    record.errorDescription = c.description;
    const Bytes bytes = encoded(record);
    // The length counts what was sent, not the original: a description cut to 22 bytes gives 44,
    // one cut to 21 gives 42.
    EXPECT_EQ(bytes[224], 2 * c.onWire.size()) << c.description;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 225, c.onWire.size()),
              c.onWire);
    // The rest of the field up to offset 247 must be zero, so no stray memory crosses to the other
    // process.
    for (size_t i = 225 + c.onWire.size(); i < 248; ++i) EXPECT_EQ(bytes[i], 0) << i;
    uint8_t wire[W::kWorkflowDataWireSize];
    std::memcpy(wire, bytes.data(), sizeof wire);
    W::WorkflowData back;
    W::decodeWorkflowData(wire, back);
    EXPECT_EQ(back.errorDescription, c.onWire);
  }
}

TEST(RecordWire, ReceivedTextsAlwaysEndInsideTheirFields) {
  Bytes bytes = sampleBytes();
  // 200 bytes from offset 17 fill both 100-byte texts up to offset 216, leaving no terminator in
  // either.
  std::memset(bytes.data() + 17, 'A', 200);  // no NUL in either text
  // Halved, this claims 100 bytes where 22 fit, so the decoder has to limit the length itself.
  bytes[224] = 200;                          // a length beyond the field
  std::memset(bytes.data() + 225, 'd', 23);
  uint8_t wire[W::kWorkflowDataWireSize];
  std::memcpy(wire, bytes.data(), sizeof wire);
  W::WorkflowData record;
  W::decodeWorkflowData(wire, record);
  // The decoder keeps 99 bytes and ends the text in the hundredth, whatever was received.
  EXPECT_EQ(std::strlen(record.shownErrorCode), 99u);
  EXPECT_EQ(std::strlen(record.errorText), 99u);
  EXPECT_EQ(record.errorDescription, std::string(22, 'd'));
}

TEST_F(Record, ApplyReplacesEveryFieldAndIsNotEchoed) {
  // Set here meanwhile; the received record wins, as it does for the state.
  workflow->setCurrentUIAction(W::UI_ACTION_RETRY);
  workflow->setCurrentState(W::SHOW_MAIN_SCREEN);
  EXPECT_TRUE(workflow->applyWorkflowData(base64(sampleBytes())));
  const W::WorkflowData record = workflow->copyWorkflowData();
  EXPECT_TRUE(W::isSameWorkflowData(record, sampleRecord()));
  EXPECT_EQ(record.uiAction, W::UI_ACTION_CONTINUE);
  EXPECT_EQ(record.zqzProgress, 42.5f);
  // Applying a record also stores it as the last one sent. The next sync then finds no difference
  // and does not send the record back to where it came from.
  EXPECT_TRUE(W::isSameWorkflowData(workflow->lastSentWorkflowData, record));

  EXPECT_TRUE(workflow->applyProgressData(base64({3, 0, 0, 0, 5, 0, 0, 0, 40, 0, 0, 0})));
  const W::ProgressData progress = workflow->copyProgressData();
  EXPECT_EQ(progress.minutesLeftMin, 3);
  EXPECT_EQ(progress.minutesLeftMax, 5);
  EXPECT_EQ(progress.progress, 40);
  EXPECT_EQ(workflow->lastSentProgressData.progress, 40);
}

TEST_F(Record, PayloadsOfTheWrongSizeChangeNothing) {
  workflow->setCurrentState(W::SHOW_MAIN_SCREEN);
  Bytes shorter = sampleBytes();
  shorter.pop_back();
  Bytes longer = sampleBytes();
  longer.push_back(0);
  for (const std::string& payload : {base64(shorter), base64(longer), std::string(),
                                     std::string("not base64 at all!")}) {
    // The result is true even for a payload that is dropped, so callers cannot tell from it
    // whether anything was applied. Only the unchanged state shows that here.
    EXPECT_TRUE(workflow->applyWorkflowData(payload));
    EXPECT_EQ(workflow->getCurrentState(), W::SHOW_MAIN_SCREEN) << payload;
  }
  workflow->setProgressData({1, 2, 3});
  // One byte short of and one byte over the 12 of a progress record; reading either would replace
  // the 3 set above.
  EXPECT_TRUE(workflow->applyProgressData(base64(Bytes(11, 9))));
  EXPECT_TRUE(workflow->applyProgressData(base64(Bytes(13, 9))));
  EXPECT_EQ(workflow->copyProgressData().progress, 3);
}

TEST_F(Record, SyncCopiesWhatItSentAndSkipsAnUnchangedRecord) {
  workflow->setCurrentState(W::SHOW_MAIN_SCREEN);
  // A setter changes only the current record; the last sent copy lags behind until the next sync.
  EXPECT_FALSE(W::isSameWorkflowData(workflow->lastSentWorkflowData, workflow->copyWorkflowData()));
  workflow->syncWorkflowData();
  EXPECT_TRUE(W::isSameWorkflowData(workflow->lastSentWorkflowData, workflow->copyWorkflowData()));
  // The progress alone is no change; it travels with the next one.
  workflow->setProgress(30);
  workflow->syncWorkflowData();
  // Still zero because the sync found nothing else changed and left the copy alone.
  EXPECT_EQ(workflow->lastSentWorkflowData.zqzProgress, 0.0f);
  workflow->setCurrentScreen(W::MAIN_SCREEN);
  workflow->syncWorkflowData();
  // The screen change makes the record count as changed, and the 30 set earlier goes along with
  // it.
  EXPECT_EQ(workflow->lastSentWorkflowData.zqzProgress, 30.0f);

  workflow->setProgressData({3, 5, 40});
  workflow->syncProgressData();
  EXPECT_EQ(workflow->lastSentProgressData.minutesLeftMax, 5);
}

// The elevated child's alert reaches the window's process only as the
// record's shown code (the alert zeroes the record's error code); a quit
// there ends with the alert's code, and with the person's cancel only when
// no alert is shown.
TEST_F(Record, AQuitFromTheOtherProcessesAlertEndsWithItsCode) {
  const struct {
    const char* shown;
    int32_t code;
  } cases[] = {
      {"P23", 23}, {"P207", 207}, {"C216", 216}, {"K702", 702},
      {"", 215},   {"P0", 215},   {"P2x", 215},  {"23", 215}, {"P99999999999", 215},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Each case needs a new manager, since the quit before it has already left the old one in its
    // final state.
    ApplicationContext::deleteInstance();
    workflow = ApplicationContext::getInstance()->workflowManager.get();
    W::WorkflowData received;
    received.state = W::FATAL_ERROR_STATE;
    received.uiAction = W::UI_ACTION_WAIT;
    received.recoverable = 0;
    std::snprintf(received.shownErrorCode, 100, "%s", c.shown);
    ASSERT_TRUE(workflow->applyWorkflowData(base64(encoded(received))));
    // False is the expected result of a completed quit here, not a failure: the code and the final
    // state are set all the same.
    EXPECT_FALSE(workflow->finishQuit());
    EXPECT_EQ(workflow->copyWorkflowData().errorCode, c.code);
    EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
  }
}

TEST_F(Record, AnAlertClearedByTheOtherProcessOrARetryLeavesAPlainCancel) {
  W::WorkflowData received;
  received.state = W::FATAL_ERROR_STATE;
  std::snprintf(received.shownErrorCode, 100, "%s", "P23");
  ASSERT_TRUE(workflow->applyWorkflowData(base64(encoded(received))));
  // The child cleared its alert: the next record shows none.
  std::memset(received.shownErrorCode, 0, sizeof received.shownErrorCode);
  // The cleared text and the new state arrive in one record, and after it the quit must no longer
  // remember P23.
  received.state = W::SHOW_MAIN_SCREEN;
  ASSERT_TRUE(workflow->applyWorkflowData(base64(encoded(received))));
  EXPECT_FALSE(workflow->finishQuit());
  EXPECT_EQ(workflow->copyWorkflowData().errorCode, 215);

  ApplicationContext::deleteInstance();
  workflow = ApplicationContext::getInstance()->workflowManager.get();
  // The record still carries SHOW_MAIN_SCREEN from above; only the shown code is set again.
  std::snprintf(received.shownErrorCode, 100, "%s", "P23");
  ASSERT_TRUE(workflow->applyWorkflowData(base64(encoded(received))));
  // Retried here: the alert is gone.
  workflow->clearError();
  EXPECT_FALSE(workflow->finishQuit());
  EXPECT_EQ(workflow->copyWorkflowData().errorCode, 215);
}

// Both texts are 100-byte buffers with a closing NUL, so 150 bytes are cut to 99 rather than
// refused.
TEST_F(Record, ErrorTextsKeepTheirFirstNinetyNineBytes) {
  const std::string longText(150, 'e');
  workflow->setErrorCode(longText);
  workflow->setShownErrorCode(longText);
  const W::WorkflowData record = workflow->copyWorkflowData();
  EXPECT_EQ(std::string(record.errorText), longText.substr(0, 99));
  EXPECT_EQ(std::string(record.shownErrorCode), longText.substr(0, 99));
  // A shorter text leaves nothing of the longer one behind.
  workflow->setErrorCode("older-os");
  const W::WorkflowData after = workflow->copyWorkflowData();
  EXPECT_EQ(std::string(after.errorText), "older-os");
  // "older-os" fills bytes 0 to 7, and all from 8 on must be zero, because both the change test
  // and the wire take in the whole buffer.
  for (size_t i = 8; i < 100; ++i) EXPECT_EQ(after.errorText[i], 0) << i;
}

}  // namespace
