/*
 * Hand-built error packets go into processErrorPacket, and the tests compare the action it returns
 * with the public error that getLastErrorPacket fills in afterwards. The handler counts failures
 * from call to call, so the order and number of calls in a test matter. Tests that need an
 * untouched count make a new handler, while the budget tests keep one and drive it over its limit.
 */
#include "download/engine/DLEErrorHandler.h"

#include <gtest/gtest.h>

#include "testing/Sandbox.h"

namespace {
// A retryAfter of zero leaves the length of a back-off wait to the handler, which
// BackOffWaitsThenPauses relies on.
InternalErrorPacket packet(InternalErrorTypes type, uint64_t code = 0, uint64_t retryAfter = 0) {
  InternalErrorPacket p;
  p.errorType = type;
  p.errorCode = code;
  p.retryAfterSeconds = retryAfter;
  p.errorMessage = "m";
  return p;
}
}  // namespace

// The table holds the answer to the first failure of a class; what repeated failures lead to is
// covered by the budget tests below.
TEST(DLEErrorHandler, ClassesAsPublicCodesAndActions) {
  lumora::testing::Sandbox box;
  struct Case {
    InternalErrorTypes type;
    ErrorTypes code;
    DLEErrorAction action;
    bool retryable;
    // This is the answer of IsErrorCategoryFatal, which is narrower than DLE_ACTION_FATAL: a
    // redirect loop ends with the fatal action, yet its category is not fatal.
    bool fatal;
  } cases[] = {
      {ERROR_NO_INTERNAL_ERROR, ERROR_NONE, DLE_ACTION_NONE, true, false},
      {ERROR_FILE_ACCESS_DENIED, ERROR_WRITE_PERMISSION, DLE_ACTION_PAUSE, true, false},
      {ERROR_FILE_DISK_FULL, ERROR_OUTPUT_DISK_FULL, DLE_ACTION_PAUSE, true, false},
      {ERROR_INTERNAL_FATAL, ERROR_HTTP_FAILURE, DLE_ACTION_FATAL, false, true},
      {ERROR_HTTP_FATAL, ERROR_HTTP_FAILURE, DLE_ACTION_FATAL, false, true},
      {ERROR_HTTP_BAD_URL, ERROR_HTTP_INVALID_URL, DLE_ACTION_FATAL, false, true},
      {ERROR_HTTP_SERVER_UNREACHABLE, ERROR_NETWORK_UNAVAILABLE, DLE_ACTION_RETRY, true, false},
      {ERROR_HTTP_CONNECTION_ERR, ERROR_SERVER_UNRESPONSIVE, DLE_ACTION_RETRY, true, false},
      {http_timeout_error, ERROR_SERVER_UNRESPONSIVE, DLE_ACTION_RETRY, true, false},
      {ERROR_HTTP_CLIENT_AUTH, ERROR_CLIENT_AUTHENTICATION_REQUIRED, DLE_ACTION_FATAL, false, true},
      {ERROR_HTTP_PROXY_AUTH, ERROR_PROXY_AUTHENTICATION_REQUIRED, DLE_ACTION_PAUSE, true, false},
      {ERROR_HTTP_INTERMITTENT, ERROR_HTTP_FAILURE, DLE_ACTION_RETRY, true, false},
      {http_backoff_error, ERROR_HTTP_FAILURE, DLE_ACTION_WAIT_AND_RESUME, true, false},
      {ERROR_HTTP_PARSE_FAILURE, ERROR_HTTP_FAILURE, DLE_ACTION_RETRY, true, false},
      {ERROR_HTTP_REDIRECT_LOOP, ERROR_HTTP_FAILURE, DLE_ACTION_FATAL, false, false},
      {ERROR_DEAD_CONNECTIONS, ERROR_SERVER_UNRESPONSIVE, DLE_ACTION_PAUSE, true, false},
      {ERROR_HTTP_UNKNOWN, ERROR_HTTP_FAILURE, DLE_ACTION_FATAL, false, false},
      {ERROR_SEGMENT_VALIDATION_FAILURE, ERROR_DOWNLOAD_FILE_INVALID, DLE_ACTION_RETRY, true, false},
      {ERROR_HTTP_NOT_INITIALIZED, ERROR_HTTP_FAILURE, DLE_ACTION_FATAL, false, false},
      {static_cast<InternalErrorTypes>(42), ERROR_HTTP_FAILURE, DLE_ACTION_FATAL, false, false},
  };
  for (const Case& k : cases) {
    // A handler shared between rows would carry counts over, and a later row could then be
    // answered as a repeated failure.
    DLEErrorHandler h;
    EXPECT_EQ(h.processErrorPacket(packet(k.type, 7)), k.action) << k.type;
    ErrorStruct e;
    h.getLastErrorPacket(e);
    EXPECT_EQ(e.errorType, k.code) << k.type;
    // The packet's own code comes through unchanged whatever the class, even for the row without
    // an error.
    EXPECT_EQ(e.extendedErrorCode, 7u);
    EXPECT_EQ(e.isUserRetryable, k.retryable) << k.type;
    EXPECT_EQ(e.errorAction, k.action);
    EXPECT_EQ(DLEErrorHandler::IsErrorCategoryFatal(k.type), k.fatal) << k.type;
  }
}

TEST(DLEErrorHandler, RetryBudgetsPerClass) {
  lumora::testing::Sandbox box;
  DLEErrorHandler h;
  // Twelve failures are retried and the thirteenth pauses. That pause also clears the count, so
  // the fourteenth is retried again.
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(h.processErrorPacket(packet(ERROR_HTTP_CONNECTION_ERR)), DLE_ACTION_RETRY) << i;
  EXPECT_EQ(h.processErrorPacket(packet(ERROR_HTTP_CONNECTION_ERR)), DLE_ACTION_PAUSE);
  EXPECT_EQ(h.processErrorPacket(packet(ERROR_HTTP_CONNECTION_ERR)), DLE_ACTION_RETRY);  // reset

  // This class has the same limit of twelve, but its pause does not clear the count: the
  // thirteenth and fourteenth failures both pause, until resetErrorStates is called.
  for (int i = 1; i <= 12; ++i) h.processErrorPacket(packet(ERROR_HTTP_SERVER_UNREACHABLE));
  EXPECT_EQ(h.processErrorPacket(packet(ERROR_HTTP_SERVER_UNREACHABLE)), DLE_ACTION_PAUSE);
  EXPECT_EQ(h.processErrorPacket(packet(ERROR_HTTP_SERVER_UNREACHABLE)), DLE_ACTION_PAUSE);
  h.resetErrorStates();
  EXPECT_EQ(h.processErrorPacket(packet(ERROR_HTTP_SERVER_UNREACHABLE)), DLE_ACTION_RETRY);

  // Progress between failures keeps an intermittent class below its limit.
  DLEErrorHandler g;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(g.processErrorPacket(packet(ERROR_HTTP_INTERMITTENT)), DLE_ACTION_RETRY);
    // The reset comes after failures 10, 20, 30 and 40, so forty failures in all never make a run
    // longer than ten.
    if (i % 10 == 9) g.resetIntermitentErrors();
  }
}

TEST(DLEErrorHandler, BackOffWaitsThenPauses) {
  lumora::testing::Sandbox box;
  DLEErrorHandler h;
  ErrorStruct e;
  // A wait named in the packet is passed on as it is, 45 seconds both times. The third back-off
  // pauses even though it names a wait too.
  EXPECT_EQ(h.processErrorPacket(packet(http_backoff_error, 503, 45)), DLE_ACTION_WAIT_AND_RESUME);
  h.getLastErrorPacket(e);
  EXPECT_EQ(e.retryAfterSeconds, 45u);
  EXPECT_EQ(h.processErrorPacket(packet(http_backoff_error, 503, 45)), DLE_ACTION_WAIT_AND_RESUME);
  h.getLastErrorPacket(e);
  EXPECT_EQ(e.retryAfterSeconds, 45u);
  EXPECT_EQ(h.processErrorPacket(packet(http_backoff_error, 503, 45)), DLE_ACTION_PAUSE);

  // With no wait in the packet the handler picks one itself, from 10 to 14 seconds at first and
  // from 30 to 39 the second time. Only the range is checked, over twenty rounds, and a new
  // handler in each round makes the two calls its first and second back-off.
  for (int round = 0; round < 20; ++round) {
    DLEErrorHandler r;
    r.processErrorPacket(packet(http_backoff_error));
    r.getLastErrorPacket(e);
    EXPECT_GE(e.retryAfterSeconds, 10u);
    EXPECT_LE(e.retryAfterSeconds, 14u);
    r.processErrorPacket(packet(http_backoff_error));
    r.getLastErrorPacket(e);
    EXPECT_GE(e.retryAfterSeconds, 30u);
    EXPECT_LE(e.retryAfterSeconds, 39u);
  }
}

TEST(DLEErrorHandler, SegmentValidationFailuresCountPerSegment) {
  lumora::testing::Sandbox box;
  DLEErrorHandler h;
  InternalErrorPacket a = packet(ERROR_SEGMENT_VALIDATION_FAILURE, 417);
  a.segmentIndex = 3;
  InternalErrorPacket b = a;
  b.segmentIndex = 4;
  // Failures of the two segments are interleaved, ten for the first and four for the second. With
  // one common count the eleventh packet would already be the first segment's seventh failure, and
  // the loop would meet the fatal answer too early.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(h.processErrorPacket(a), DLE_ACTION_RETRY);
    if (i < 5) {
      EXPECT_EQ(h.processErrorPacket(b), DLE_ACTION_RETRY);
    }
  }
  EXPECT_EQ(h.processErrorPacket(a), DLE_ACTION_FATAL);
  ErrorStruct e;
  h.getLastErrorPacket(e);
  EXPECT_EQ(e.errorType, ERROR_DOWNLOAD_FILE_INVALID);
  // Running out of attempts makes the action fatal but leaves the user free to retry, unlike the
  // fatal rows of the class table.
  EXPECT_TRUE(e.isUserRetryable);
}

TEST(DLEErrorHandler, PlatformFileCodes) {
  lumora::testing::Sandbox box;
  struct Case {
    // Several codes lead to the same public type and text. The general file-handling text names no
    // path and is the one that is not retryable here.
    uint64_t code;
    ErrorTypes type;
    std::string message;
    bool retryable;
  } cases[] = {
      {13, ERROR_WRITE_PERMISSION,
       "Access is denied to read or write the file (or directory) at the given location: /p", true},
      {513, ERROR_WRITE_PERMISSION,
       "Access is denied to read or write the file (or directory) at the given location: /p", true},
      {514, ERROR_BAD_PATH_NAME,
       "The path used is invalid or unavailable and hence operation is not permitted at this path:/p",
       true},
      {10020, ERROR_OUTPUT_DISK_FULL, "The disk is full to create file at:/p", true},
      {640, ERROR_OUTPUT_DISK_FULL, "The disk is full to create file at:/p", true},
      {10030, ERROR_FILE_HANDLING, "There is some error in handling the file system.", false},
      {10040, ERROR_FILE_HANDLING, "There is some error in handling the file system.", false},
  };
  for (const Case& k : cases) {
    ErrorStruct e;
    DLEErrorHandler::getErrorPktFromPlatformErrorCodes(k.code, e, "/p");
    EXPECT_EQ(e.errorType, k.type) << k.code;
    EXPECT_EQ(e.errorMessage, k.message) << k.code;
    EXPECT_EQ(e.isUserRetryable, k.retryable) << k.code;
    // The platform code is kept beside the public type, so codes that share a type can still be
    // told apart.
    EXPECT_EQ(e.extendedErrorCode, k.code);
  }
  // Through a class-1 packet the path text is empty.
  DLEErrorHandler h;
  h.processErrorPacket(packet(ERROR_PLATFORM_FILE, 513));
  ErrorStruct e;
  h.getLastErrorPacket(e);
  EXPECT_EQ(e.errorType, ERROR_WRITE_PERMISSION);
  // The access-denied text has a space before the path, so a space at the very end shows that
  // nothing was appended.
  EXPECT_EQ(e.errorMessage.back(), ' ');
}

// A file failure names the file it concerns.
TEST(DLEErrorHandler, DiskFullNamesTheFile) {
  DLEErrorHandler h;
  InternalErrorPacket p = packet(ERROR_PLATFORM_FILE, kDLEDiskFullCode);
  // The packet is the handler's only source for the path, so the message can name the file only if
  // this field is filled in.
  p.filePath = "/Users/Shared/app.zip.zordownload";
  h.processErrorPacket(p);
  ErrorStruct e;
  h.getLastErrorPacket(e);
  EXPECT_EQ(e.errorType, ERROR_OUTPUT_DISK_FULL);
  EXPECT_EQ(e.errorMessage, "The disk is full to create file at:/Users/Shared/app.zip.zordownload");
}
