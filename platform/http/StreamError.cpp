#include "platform/http/StreamError.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

namespace lumora::platform::http {

int64_t posixCodeFromErrno(int e) {
  switch (e) {
    // Values 1 to 34 are the same on both systems, except these.
    case EAGAIN: return 35;
    case EDEADLK: return 11;
    case ENAMETOOLONG: return 63;
    case ENOLCK: return 77;
    case ENOSYS: return 78;
    case ENOTEMPTY: return 66;
    case ELOOP: return 62;
    case EPROTO: return 100;
    case EOVERFLOW: return 84;
    case EILSEQ: return 92;
    case ENOTSOCK: return 38;
    case EDESTADDRREQ: return 39;
    case EMSGSIZE: return 40;
    case EPROTOTYPE: return 41;
    case ENOPROTOOPT: return 42;
    case EPROTONOSUPPORT: return 43;
    case EOPNOTSUPP: return 45;
    case EAFNOSUPPORT: return 47;
    case EADDRINUSE: return 48;
    case EADDRNOTAVAIL: return 49;
    case ENETDOWN: return 50;
    case ENETUNREACH: return 51;
    case ENETRESET: return kPOSIXNetworkReset;
    case ECONNABORTED: return 53;
    case ECONNRESET: return kPOSIXNetworkReset;
    case ENOBUFS: return 55;
    case EISCONN: return 56;
    case ENOTCONN: return 57;
    case ESHUTDOWN: return 58;
    case ETIMEDOUT: return kPOSIXConnectionTimedOut;
    case ECONNREFUSED: return kPOSIXConnectionRefused;
    case EHOSTDOWN: return 64;
    case EHOSTUNREACH: return 65;
    case EALREADY: return 37;
    case EINPROGRESS: return 36;
    case EDQUOT: return 69;
    case ESTALE: return 70;
    case ECANCELED: return 89;
    default: return e;
  }
}

int64_t cocoaFileErrorFromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM: return kCocoaFileWriteNoPermission;
    case EROFS: return kCocoaFileWriteVolumeReadOnly;
    case ENOENT: return kCocoaFileNoSuchFile;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
    case ENOTDIR:
    case EISDIR: return kCocoaFileWriteInvalidFileName;
    case EEXIST:
    case ENOTEMPTY: return kCocoaFileWriteFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kCocoaFileWriteOutOfSpace;  // a file-size limit leaves no room either
    default: return kCocoaFileWriteUnknown;
  }
}

namespace {

StreamError posix(int64_t code) { return {kStreamErrorDomainPOSIX, code}; }
StreamError httpDomain(int64_t code) { return {kStreamErrorDomainHTTP, code}; }
StreamError ssl(int64_t code) { return {kStreamErrorDomainSSL, code}; }

StreamError tlsVerification(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return ssl(kSSLErrorCertExpired);
    case X509_V_ERR_CERT_NOT_YET_VALID: return ssl(kSSLErrorCertNotYetValid);
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return ssl(kSSLErrorUnknownRootCert);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return ssl(kSSLErrorNoRootCert);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_OK: return ssl(kSSLErrorHostNameMismatch);  // the chain passed, the name did not
    default: return ssl(kSSLErrorCertChainInvalid);
  }
}

}  // namespace

StreamError streamErrorFromCurl(int curlCode, long osErrno, long tlsVerifyResult,
                                long connectCode, const char* curlMessage) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK: return {};
    case CURLE_OPERATION_TIMEDOUT: return posix(kPOSIXConnectionTimedOut);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return {kStreamErrorDomainNetDB, kNetDBErrorNoName};
    case CURLE_COULDNT_CONNECT:
      if (connectCode != 0) return httpDomain(kHTTPErrorProxyConnectionFailure);
      return posix(osErrno ? posixCodeFromErrno(static_cast<int>(osErrno))
                           : kPOSIXConnectionRefused);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (connectCode != 0) return httpDomain(kHTTPErrorProxyConnectionFailure);
      return posix(osErrno ? posixCodeFromErrno(static_cast<int>(osErrno))
                           : kPOSIXNetworkReset);
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return httpDomain(kHTTPErrorConnectionLost);
    case CURLE_PROXY: return httpDomain(kHTTPErrorProxyConnectionFailure);
    case CURLE_PEER_FAILED_VERIFICATION: return tlsVerification(tlsVerifyResult);
    case CURLE_SSL_CACERT_BADFILE: return ssl(kSSLErrorNoRootCert);
    case CURLE_SSL_CONNECT_ERROR:
      // A peer that resets or closes the connection during the handshake (a
      // server going away) is a lost connection, not a TLS failure: those
      // are retried, a TLS failure is not.
      if (osErrno) return posix(posixCodeFromErrno(static_cast<int>(osErrno)));
      if (curlMessage && std::strstr(curlMessage, "SSL_ERROR_SYSCALL"))
        return httpDomain(kHTTPErrorConnectionLost);
      return ssl(kSSLErrorProtocol);
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return ssl(kSSLErrorProtocol);
    case CURLE_TOO_MANY_REDIRECTS: return httpDomain(kHTTPErrorRedirectionLoop);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return httpDomain(kHTTPErrorBadURL);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return httpDomain(kHTTPErrorParseFailure);
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR: return httpDomain(kHTTPErrorAuthTypeUnsupported);
    case CURLE_OUT_OF_MEMORY: return posix(12);
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR: return posix(89);  // cancelled
    default:
      if (osErrno) return posix(posixCodeFromErrno(static_cast<int>(osErrno)));
      return {kStreamErrorDomainCustom, curlCode};
  }
}

}  // namespace lumora::platform::http
