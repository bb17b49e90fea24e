#pragma once
// Failures of the network and the file system in the macOS terms that the
// system's code expects: a stream error is a domain and a code as the system's
// network stack reports them, and file failures carry the Cocoa file error
// codes. This file holds the one table from curl results and Linux errno
// values to those codes; every caller keeps its own mapping from there.

#include <cstdint>

namespace lumora::platform::http {

// Stream error domains.
enum StreamErrorDomain : int32_t {
  kStreamErrorDomainNone = 0,
  kStreamErrorDomainCustom = -1,
  kStreamErrorDomainPOSIX = 1,
  kStreamErrorDomainMacOSStatus = 2,
  kStreamErrorDomainSSL = 3,
  kStreamErrorDomainHTTP = 4,
  kStreamErrorDomainSOCKS = 5,
  kStreamErrorDomainFTP = 6,
  kStreamErrorDomainWinSock = 7,
  kStreamErrorDomainNetServices = 10,
  kStreamErrorDomainMach = 11,
  kStreamErrorDomainNetDB = 12,
  kStreamErrorDomainSystemConfiguration = 17,
};

struct StreamError {
  int32_t domain = kStreamErrorDomainNone;
  int64_t code = 0;
  bool operator==(const StreamError& o) const { return domain == o.domain && code == o.code; }
};

// Codes of the HTTP domain.
enum : int64_t {
  kHTTPErrorParseFailure = -1,
  kHTTPErrorRedirectionLoop = -2,
  kHTTPErrorBadURL = -3,
  kHTTPErrorConnectionLost = -4,
  kHTTPErrorAuthTypeUnsupported = -1000,
  kHTTPErrorBadCredentials = -1001,
  kHTTPErrorProxyConnectionFailure = -2094,
};

// Codes of the TLS domain.
enum : int64_t {
  kSSLErrorProtocol = -9800,
  kSSLErrorCertChainInvalid = -9807,
  kSSLErrorUnknownRootCert = -9812,  // a valid chain up to a root that is not trusted
  kSSLErrorNoRootCert = -9813,       // the chain does not reach a root
  kSSLErrorCertExpired = -9814,
  kSSLErrorCertNotYetValid = -9815,
  kSSLErrorHostNameMismatch = -9843,
};

// The NetDB code of a name that does not resolve.
inline constexpr int64_t kNetDBErrorNoName = 8;

// The engine-side numbers of the POSIX domain (macOS errno values).
enum : int64_t {
  kPOSIXNetworkReset = 52,
  kPOSIXConnectionTimedOut = 60,
  kPOSIXConnectionRefused = 61,
};

// Cocoa file error codes.
enum : int64_t {
  kCocoaFileNoSuchFile = 4,
  kCocoaFileWriteUnknown = 512,
  kCocoaFileWriteNoPermission = 513,
  kCocoaFileWriteInvalidFileName = 514,
  kCocoaFileWriteFileExists = 516,
  kCocoaFileWriteOutOfSpace = 640,
  kCocoaFileWriteVolumeReadOnly = 642,
};

// A curl result as a stream error. `osErrno` is curl's OS error of the
// transfer (0 when none), `tlsVerifyResult` the X.509 verification result of
// the peer's chain (0 when none), `connectCode` the status a proxy answered to
// CONNECT (0 when none), `curlMessage` curl's error text of the transfer
// (null when none). CURLE_OK gives the empty error.
StreamError streamErrorFromCurl(int curlCode, long osErrno, long tlsVerifyResult,
                                long connectCode, const char* curlMessage = nullptr);

// A Linux errno value as the macOS errno of the POSIX domain. A reset
// connection (ECONNRESET) is reported as 52, as a dropped connection.
int64_t posixCodeFromErrno(int linuxErrno);

// A Linux errno value from a failed file operation as a Cocoa file error code.
int64_t cocoaFileErrorFromErrno(int linuxErrno);

}  // namespace lumora::platform::http
