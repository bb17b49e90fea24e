// The two shared records on the wire (FORMAT-records.md), their change test
// and their send and apply paths.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstddef>
#include <cstring>

#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the records travel as the host's bytes, which must be little-endian");

// The workflow record's wire layout, one field per member at its offset.
struct WireWorkflowData {
  int32_t state;
  int32_t uiAction;
  int32_t packageLibraryRequest;
  int32_t errorCode;
  uint8_t recoverable;
  char shownErrorCode[100];
  char errorText[100];
  // The texts end at 17 + 100 + 100 = 217, and these 7 bytes bring the next field to offset 224.
  // They are named so that the encoder's clearing covers them like any other field.
  uint8_t padding1[7];
  uint8_t descriptionLength;  // 2 x the byte count
  char description[23];       // the bytes, then NUL
  uint8_t quitConfirmed;
  uint8_t quitConfirmationShown;
  uint8_t asyncInstallAllowed;
  uint8_t installHelperLaunched;
  // The four one-byte flags before it fill 248 to 251, so the float falls on a multiple of four
  // without hidden padding.
  float zqzProgress;
  int32_t screen;
  uint8_t padding2[4];
};

// These checks fix the size and every offset. A field added, moved or resized stops the build here
// instead of silently shifting what the other process reads.
static_assert(sizeof(WireWorkflowData) == WorkflowManager::kWorkflowDataWireSize);
static_assert(offsetof(WireWorkflowData, state) == 0);
static_assert(offsetof(WireWorkflowData, uiAction) == 4);
static_assert(offsetof(WireWorkflowData, packageLibraryRequest) == 8);
static_assert(offsetof(WireWorkflowData, errorCode) == 12);
static_assert(offsetof(WireWorkflowData, recoverable) == 16);
static_assert(offsetof(WireWorkflowData, shownErrorCode) == 17);
static_assert(offsetof(WireWorkflowData, errorText) == 117);
static_assert(offsetof(WireWorkflowData, padding1) == 217);
static_assert(offsetof(WireWorkflowData, descriptionLength) == 224);
static_assert(offsetof(WireWorkflowData, description) == 225);
static_assert(offsetof(WireWorkflowData, quitConfirmed) == 248);
static_assert(offsetof(WireWorkflowData, quitConfirmationShown) == 249);
static_assert(offsetof(WireWorkflowData, asyncInstallAllowed) == 250);
static_assert(offsetof(WireWorkflowData, installHelperLaunched) == 251);
static_assert(offsetof(WireWorkflowData, zqzProgress) == 252);
static_assert(offsetof(WireWorkflowData, screen) == 256);
static_assert(offsetof(WireWorkflowData, padding2) == 260);
static_assert(sizeof(float) == 4);

struct WireProgressData {
  int32_t minutesLeftMin;
  int32_t minutesLeftMax;
  int32_t progress;
};

static_assert(sizeof(WireProgressData) == WorkflowManager::kProgressDataWireSize);
static_assert(offsetof(WireProgressData, minutesLeftMin) == 0);
static_assert(offsetof(WireProgressData, minutesLeftMax) == 4);
static_assert(offsetof(WireProgressData, progress) == 8);

// At most `limit` bytes of the text, never ending inside a UTF-8 sequence.
size_t utf8Cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // `text[n]` is the first byte that would be dropped. While it is a continuation byte (10xxxxxx),
  // the cut lies inside a character and moves back. For the bytes 61 C3 A9 and a limit of 2, A9 is
  // a continuation byte and C3 is not, so 1 is returned and the whole character is left out. The
  // index is in range because the text is longer than the limit.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// A received text field always ends with a NUL, whatever the peer sent.
void copyTextField(char (&to)[100], const char (&from)[100]) {
  std::memcpy(to, from, sizeof to);
  to[sizeof to - 1] = '\0';
}

// Compares all 100 bytes, those after the NUL too. This works because the setters clear the whole
// field before they write; leftovers of a longer text would otherwise count as a change.
bool sameField(const char (&a)[100], const char (&b)[100]) { return std::memcmp(a, b, 100) == 0; }

// The bytes of a received record; false for text that is no Base64 of
// exactly `size` bytes.
bool decodeRecord(const std::string& base64, size_t size, std::string& bytes) {
  // The exact size test lets the callers copy a full record out of `bytes` without checking again.
  return !base64.empty() &&
         KIVAUtils::StringUtils::DecodeBase64Data(base64.c_str(),
                                                  static_cast<int32_t>(base64.size()), bytes) &&
         bytes.size() == size;
}

}  // namespace

void WorkflowManager::encodeWorkflowData(const WorkflowData& record,
                                         uint8_t (&wire)[kWorkflowDataWireSize]) {
  WireWorkflowData out;
  // Clears the padding and the unused end of the description, so equal records give equal bytes
  // and no stack content is sent. The NUL after the description also comes from here, as only the
  // text's own bytes are copied in.
  std::memset(&out, 0, sizeof out);
  out.state = record.state;
  out.uiAction = record.uiAction;
  out.packageLibraryRequest = record.packageLibraryRequest;
  out.errorCode = record.errorCode;
  out.recoverable = record.recoverable;
  std::memcpy(out.shownErrorCode, record.shownErrorCode, sizeof out.shownErrorCode);
  std::memcpy(out.errorText, record.errorText, sizeof out.errorText);
  const size_t length = utf8Cut(record.errorDescription, kWireDescriptionMax);
  // A description of 10 bytes is stored as 20; decodeWorkflowData halves it again.
  out.descriptionLength = static_cast<uint8_t>(2 * length);
  std::memcpy(out.description, record.errorDescription.data(), length);
  out.quitConfirmed = record.quitConfirmed;
  out.quitConfirmationShown = record.quitConfirmationShown;
  out.asyncInstallAllowed = record.asyncInstallAllowed;
  out.installHelperLaunched = record.installHelperLaunched;
  out.zqzProgress = record.zqzProgress;
  out.screen = record.screen;
  std::memcpy(wire, &out, sizeof out);
}

void WorkflowManager::decodeWorkflowData(const uint8_t (&wire)[kWorkflowDataWireSize],
                                         WorkflowData& record) {
  WireWorkflowData in;
  // Copied instead of read through a cast pointer, because a byte array need not be aligned for
  // the record's integers and float.
  std::memcpy(&in, wire, sizeof in);
  record.state = in.state;
  record.uiAction = in.uiAction;
  record.packageLibraryRequest = in.packageLibraryRequest;
  record.errorCode = in.errorCode;
  record.recoverable = in.recoverable;
  copyTextField(record.shownErrorCode, in.shownErrorCode);
  copyTextField(record.errorText, in.errorText);
  // A length beyond the field is the field's most; a NUL ends the text early.
  size_t length = in.descriptionLength / 2;
  // The length byte can claim up to 255 / 2 = 127 bytes, more than the 23 of the field. Without
  // this limit the two calls below could read past it.
  if (length > kWireDescriptionMax) length = kWireDescriptionMax;
  length = strnlen(in.description, length);
  record.errorDescription.assign(in.description, length);
  record.quitConfirmed = in.quitConfirmed;
  record.quitConfirmationShown = in.quitConfirmationShown;
  record.asyncInstallAllowed = in.asyncInstallAllowed;
  record.installHelperLaunched = in.installHelperLaunched;
  record.zqzProgress = in.zqzProgress;
  record.screen = in.screen;
}

void WorkflowManager::encodeProgressData(const ProgressData& record,
                                         uint8_t (&wire)[kProgressDataWireSize]) {
  const WireProgressData out{record.minutesLeftMin, record.minutesLeftMax, record.progress};
  std::memcpy(wire, &out, sizeof out);
}

void WorkflowManager::decodeProgressData(const uint8_t (&wire)[kProgressDataWireSize],
                                         ProgressData& record) {
  WireProgressData in;
  std::memcpy(&in, wire, sizeof in);
  record.minutesLeftMin = in.minutesLeftMin;
  record.minutesLeftMax = in.minutesLeftMax;
  record.progress = in.progress;
}

// `zqzProgress` is not compared: a change of it alone sends nothing, and its new value travels
// with the next change of another field.
bool WorkflowManager::isSameWorkflowData(const WorkflowData& a, const WorkflowData& b) {
  return a.state == b.state && a.uiAction == b.uiAction &&
         a.packageLibraryRequest == b.packageLibraryRequest && a.errorCode == b.errorCode &&
         a.recoverable == b.recoverable && sameField(a.shownErrorCode, b.shownErrorCode) &&
         sameField(a.errorText, b.errorText) && a.quitConfirmed == b.quitConfirmed &&
         a.quitConfirmationShown == b.quitConfirmationShown && a.screen == b.screen &&
         a.errorDescription == b.errorDescription &&
         a.asyncInstallAllowed == b.asyncInstallAllowed &&
         a.installHelperLaunched == b.installHelperLaunched;
}

// Reads the number out of a shown code made of one letter and digits: "P501" gives 501. Text of
// another form, such as "501", "P" or "P5x", gives 0. The length is bounded by the array, so a
// field without a NUL is not read past its end.
int32_t WorkflowManager::shownAlertCode(const char (&shown)[100]) {
  const size_t length = strnlen(shown, sizeof shown);
  if (length < 2 || !std::isalpha(static_cast<unsigned char>(shown[0]))) return 0;
  int64_t value = 0;
  for (size_t i = 1; i < length; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(shown[i]))) return 0;
    value = value * 10 + (shown[i] - '0');
    // Tested after each digit, so `value` is at most INT32_MAX before it is multiplied and the
    // 64-bit number cannot overflow, however many digits follow. "P2147483648" gives 0.
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(value);
}

// Encodes the record, marks it as sent and returns with `sendLock_` held, which the caller keeps
// until its packet is out. The order is `recordLock` first, then `sendLock_`; code that holds
// `sendLock_` must not wait for `recordLock`, or two threads can block each other.
std::unique_lock<std::mutex> WorkflowManager::takeWorkflowDataToSend(std::string& text) {
  Lock lock(recordLock);
  uint8_t wire[kWorkflowDataWireSize];
  encodeWorkflowData(workflowData, wire);
  KIVAUtils::StringUtils::EncodeDataInBase64(wire, sizeof wire, text);
  // Copied whatever the send returns: nothing is queued, the next change
  // carries the whole record again.
  lastSentWorkflowData = workflowData;
  // Taken before the record lock is left, so packets leave in this order.
  return std::unique_lock<std::mutex>(sendLock_);
}

void WorkflowManager::syncWorkflowData() {
  std::string text;
  // Declared outside the block so that the send lock outlives the record lock. The packet then
  // goes out in its turn, while this function no longer keeps other threads from changing the
  // record.
  std::unique_lock<std::mutex> sending;
  {
    Lock lock(recordLock);
    if (isSameWorkflowData(workflowData, lastSentWorkflowData)) return;
    // Takes `recordLock` a second time, which its recursive type allows. As the outer hold
    // continues, the record cannot change between the comparison and the encoding.
    sending = takeWorkflowDataToSend(text);
  }
  if (MessageGateway* gateway = ApplicationContext::getInstance()->messageGateway.get())
    gateway->sendIPCMessage(6, text);
}

// Follows the same order as syncWorkflowData: compare, encode and remember under `recordLock`,
// take `sendLock_` before leaving it, then send. Here every field takes part in the comparison.
void WorkflowManager::syncProgressData() {
  std::string text;
  std::unique_lock<std::mutex> sending;
  {
    Lock lock(recordLock);
    if (progressData.minutesLeftMin == lastSentProgressData.minutesLeftMin &&
        progressData.minutesLeftMax == lastSentProgressData.minutesLeftMax &&
        progressData.progress == lastSentProgressData.progress)
      return;
    uint8_t wire[kProgressDataWireSize];
    encodeProgressData(progressData, wire);
    KIVAUtils::StringUtils::EncodeDataInBase64(wire, sizeof wire, text);
    lastSentProgressData = progressData;
    sending = std::unique_lock<std::mutex>(sendLock_);
  }
  if (MessageGateway* gateway = ApplicationContext::getInstance()->messageGateway.get())
    gateway->sendIPCMessage(8, text);
}

bool WorkflowManager::applyWorkflowData(const std::string& base64) {
  std::string bytes;
  // A text that does not decode to a full record is dropped and the current record stays. The
  // result is true in that case too, so it does not tell the caller that something was applied.
  if (!decodeRecord(base64, kWorkflowDataWireSize, bytes)) return true;
  uint8_t wire[kWorkflowDataWireSize];
  std::memcpy(wire, bytes.data(), sizeof wire);
  Lock lock(recordLock);
  // Every field is replaced, a state or action set here meanwhile included.
  decodeWorkflowData(wire, workflowData);
  // With both copies equal, the next syncWorkflowData finds no change and does not send the record
  // straight back to the process it came from.
  lastSentWorkflowData = workflowData;
  // The alert the other process raised is shown here; its code is known
  // here only through the shown code.
  peerAlertCode_ = shownAlertCode(workflowData.shownErrorCode);
  return true;
}

bool WorkflowManager::applyProgressData(const std::string& base64) {
  std::string bytes;
  if (!decodeRecord(base64, kProgressDataWireSize, bytes)) return true;
  uint8_t wire[kProgressDataWireSize];
  std::memcpy(wire, bytes.data(), sizeof wire);
  Lock lock(recordLock);
  decodeProgressData(wire, progressData);
  // Keeps syncProgressData from echoing the values just received.
  lastSentProgressData = progressData;
  return true;
}

void WorkflowManager::setErrorCode(const std::string& text) {
  Lock lock(recordLock);
  setErrorCodeLocked(text);
}

// Takes no lock itself: the caller must hold `recordLock`, as setErrorCode does.
void WorkflowManager::setErrorCodeLocked(const std::string& text) {
  // Clearing all 100 bytes supplies the closing NUL, since at most 99 are copied: a text of 120
  // bytes keeps its first 99. It also removes the rest of a longer earlier text, which sameField
  // would see.
  std::memset(workflowData.errorText, 0, sizeof workflowData.errorText);
  std::memcpy(workflowData.errorText, text.data(),
              std::min(text.size(), sizeof workflowData.errorText - 1));
}

void WorkflowManager::setShownErrorCode(const std::string& text) {
  Lock lock(recordLock);
  setShownErrorCodeLocked(text);
}

// Needs `recordLock` held, and clears and cuts as setErrorCodeLocked does. The other process gets
// its alert code from this text through shownAlertCode, so a text that is not one letter and
// digits arrives there as code 0.
void WorkflowManager::setShownErrorCodeLocked(const std::string& text) {
  std::memset(workflowData.shownErrorCode, 0, sizeof workflowData.shownErrorCode);
  std::memcpy(workflowData.shownErrorCode, text.data(),
              std::min(text.size(), sizeof workflowData.shownErrorCode - 1));
}

}  // namespace webinstaller
