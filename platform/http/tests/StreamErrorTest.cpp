/*
 * Checks how failures reported by curl and the host's errno are turned into an error domain and
 * code with macOS numbering. The tables feed streamErrorFromCurl a curl result together with the
 * details that refine it, and compare both fields of the answer. A last test covers the two plain
 * errno conversions, to POSIX numbers and to Cocoa file codes.
 */
#include "platform/http/StreamError.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

namespace h = lumora::platform::http;

TEST(StreamError, CurlFailuresAsTheSystemsDomainsAndCodes) {
  struct Case {
    int curl;
    // These details can change the answer for one curl result: CURLE_COULDNT_CONNECT with
    // ECONNREFUSED gives POSIX 61, but with no errno and a connect value of 403 it gives -2094 in
    // the HTTP domain.
    long osErrno, verify, connect;
    int32_t domain;
    int64_t code;
  } cases[] = {
      {CURLE_OK, 0, 0, 0, h::kStreamErrorDomainNone, 0},
      {CURLE_OPERATION_TIMEDOUT, 0, 0, 0, h::kStreamErrorDomainPOSIX, 60},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, 0, h::kStreamErrorDomainPOSIX, 61},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, 0, 0, h::kStreamErrorDomainPOSIX, 60},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, 0, 0, h::kStreamErrorDomainPOSIX, 65},
      {CURLE_RECV_ERROR, ECONNRESET, 0, 0, h::kStreamErrorDomainPOSIX, 52},
      {CURLE_SEND_ERROR, EPIPE, 0, 0, h::kStreamErrorDomainPOSIX, 32},
      {CURLE_COULDNT_RESOLVE_HOST, 0, 0, 0, h::kStreamErrorDomainNetDB, 8},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, 0, 0, h::kStreamErrorDomainNetDB, 8},
      {CURLE_PARTIAL_FILE, 0, 0, 0, h::kStreamErrorDomainHTTP, -4},
      {CURLE_GOT_NOTHING, 0, 0, 0, h::kStreamErrorDomainHTTP, -4},
      {CURLE_TOO_MANY_REDIRECTS, 0, 0, 0, h::kStreamErrorDomainHTTP, -2},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, 0, 0, h::kStreamErrorDomainHTTP, -3},
      {CURLE_WEIRD_SERVER_REPLY, 0, 0, 0, h::kStreamErrorDomainHTTP, -1},
      {CURLE_COULDNT_CONNECT, 0, 0, 403, h::kStreamErrorDomainHTTP, -2094},
      {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 0,
       h::kStreamErrorDomainSSL, -9812},
      {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0,
       h::kStreamErrorDomainSSL, -9812},
      {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0,
       h::kStreamErrorDomainSSL, -9813},
      {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_HAS_EXPIRED, 0,
       h::kStreamErrorDomainSSL, -9814},
      {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_OK, 0, h::kStreamErrorDomainSSL, -9843},
      {CURLE_SSL_CONNECT_ERROR, 0, 0, 0, h::kStreamErrorDomainSSL, -9800},
      {CURLE_ABORTED_BY_CALLBACK, 0, 0, 0, h::kStreamErrorDomainPOSIX, 89},
      {CURLE_FILESIZE_EXCEEDED, 0, 0, 0, h::kStreamErrorDomainCustom, CURLE_FILESIZE_EXCEEDED},
  };
  // A failed verification with X509_V_OK still has to give an SSL error, the general -9843.
  // CURLE_FILESIZE_EXCEEDED keeps curl's own number in the custom domain.
  for (const Case& k : cases) {
    h::StreamError e = h::streamErrorFromCurl(k.curl, k.osErrno, k.verify, k.connect);
    EXPECT_EQ(e.domain, k.domain) << "curl " << k.curl;
    EXPECT_EQ(e.code, k.code) << "curl " << k.curl;
  }
}

// A handshake that failed because the socket did (its errno) or the peer
// closed (OpenSSL's syscall error without one) lost its connection; any
// other handshake failure is the TLS protocol's.
TEST(StreamError, AHandshakeCutByThePeerIsALostConnection) {
  struct Case {
    long osErrno;
    // The text matters when errno is 0: SSL_ERROR_SYSCALL gives the same -4 as CURLE_GOT_NOTHING,
    // while a wrong version number stays an SSL error. A null message is accepted and counts as an
    // SSL error too.
    const char* message;
    int32_t domain;
    int64_t code;
  } cases[] = {
      {ECONNRESET, "Recv failure: Connection reset by peer", h::kStreamErrorDomainPOSIX, 52},
      {EPIPE, "Send failure: Broken pipe", h::kStreamErrorDomainPOSIX, 32},
      {0, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:443 ",
       h::kStreamErrorDomainHTTP, -4},
      {0, "error:0A00010B:SSL routines::wrong version number", h::kStreamErrorDomainSSL, -9800},
      {0, nullptr, h::kStreamErrorDomainSSL, -9800},
  };
  for (const Case& k : cases) {
    h::StreamError e = h::streamErrorFromCurl(CURLE_SSL_CONNECT_ERROR, k.osErrno, 0, 0, k.message);
    // A null char pointer must not be streamed, so the label is swapped in for it.
    EXPECT_EQ(e.domain, k.domain) << (k.message ? k.message : "no message");
    EXPECT_EQ(e.code, k.code) << (k.message ? k.message : "no message");
  }
}

TEST(StreamError, ErrnoAsPosixAndCocoaFileCodes) {
  // The numbers differ between systems: ETIMEDOUT is 110 on Linux and 60 on macOS, while EACCES is
  // 13 on both.
  EXPECT_EQ(h::posixCodeFromErrno(ETIMEDOUT), 60);
  EXPECT_EQ(h::posixCodeFromErrno(ECONNREFUSED), 61);
  EXPECT_EQ(h::posixCodeFromErrno(EACCES), 13);
  EXPECT_EQ(h::posixCodeFromErrno(EOPNOTSUPP), 45);
  struct Case {
    int e;
    // Several errnos share one code, as ENOSPC, EFBIG and EDQUOT do with 640.
    int64_t cocoa;
  } files[] = {{EACCES, 513}, {EPERM, 513}, {ENAMETOOLONG, 514}, {EINVAL, 514},
               {ENOENT, 4},   {EEXIST, 516}, {ENOSPC, 640},     {EFBIG, 640},
               {EDQUOT, 640}, {EROFS, 642},
               {EIO, 512}};
  for (const Case& k : files) EXPECT_EQ(h::cocoaFileErrorFromErrno(k.e), k.cocoa) << k.e;
}
