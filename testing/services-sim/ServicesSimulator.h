#pragma once
// The stand-in of the vendor's web services: an HTTP(S) server on a loopback
// port that serves fixture files and misbehaves on request.
//
// Fixtures: every file under `fixturesDir` is served at its relative path
// ("/dir/file.zip") for GET and HEAD, with Content-Length, an ETag of the form
// "<mtime hex>-<size hex>" in quotes, Last-Modified, and single byte ranges
// ("bytes=a-b", "bytes=a-", "bytes=-n": 206 with Content-Range, 416 when the
// range cannot be met). Paths that leave the folder are refused (404).
//
// Faults (addFault) apply to the requests whose path matches, newest fault
// first, each for `times` requests (-1: for ever): a status answer with extra
// headers (Retry-After ...), a redirect, a delay, a slow body (bytes per
// second), a body cut off after some bytes (the connection is closed early),
// a file served without Range support, and a proxy challenge: the simulator
// then acts as an HTTP proxy for itself and answers 407 until the request
// carries the expected Basic or NTLM credentials (NTLM: domain and user are
// checked; the NTLM response itself is not verified).
//
// Routes (addRoute) let later services add their endpoints (a handler that
// answers or declines a request). Every request is recorded (requests()).
// The same controls are reachable over HTTP for a simulator in another
// process: POST /_sim/faults (a JSON fault, fields as in Fault), POST
// /_sim/reset (faults and records cleared), GET /_sim/requests (JSON list).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumora::standins::sim {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Fault {
  std::string path;    // exact path, or a prefix when it ends in "*"
  std::string method;  // empty: every method
  int times = -1;      // how many matching requests it applies to; -1: all
  int status = 0;      // answer this status (with `body`) instead of serving
  Fields headers;      // extra header fields of the answer (any answer)
  std::string body;
  std::string redirectTo;     // answer 302 with this Location
  int delayMs = 0;            // wait before answering
  int64_t bytesPerSecond = 0; // send the body at this rate
  int64_t cutAfterBytes = -1; // close the connection after this many body bytes
  int64_t stallAfterBytes = -1; // send this many body bytes, then nothing until stopped
  bool ignoreRange = false;   // serve 200 and the whole file whatever Range says
  std::string proxyAuth;      // "Basic" or "NTLM": demand proxy credentials
  std::string proxyUser;      // for NTLM without the domain
  std::string proxyPassword;  // Basic only
  std::string proxyDomain;    // NTLM only
};

struct RecordedRequest {
  std::string method;
  std::string uri;    // as sent (absolute through a proxy)
  std::string path;   // without query
  std::string query;  // without "?"
  Fields headers;
  std::string body;
  std::string header(const std::string& name) const;  // last of that name, "" when none
};

struct Response {
  int status = 200;
  Fields headers;
  std::string body;
};

class ServicesSimulator {
 public:
  struct Options {
    std::string fixturesDir;  // may be empty: no fixtures
    int port = 0;             // 0: a free port
    bool tls = false;
    std::string certFile;     // PEM server certificate (chain) and key for TLS
    std::string keyFile;
  };

  explicit ServicesSimulator(const Options& options);
  ~ServicesSimulator();  // stops
  ServicesSimulator(const ServicesSimulator&) = delete;
  ServicesSimulator& operator=(const ServicesSimulator&) = delete;

  // Listens on 127.0.0.1; false (with the reason in lastError()) when it cannot.
  bool start();
  void stop();
  int port() const;
  std::string baseURL() const;  // "http://127.0.0.1:<port>" or "https://..."
  const std::string& lastError() const { return error_; }

  void addFault(const Fault& fault);
  void clearFaults();

  // A route answers requests whose path starts with `pathPrefix` (and whose
  // method matches, empty for any) before fixtures are looked up; returning
  // false hands the request on.
  using Handler = std::function<bool(const RecordedRequest&, Response&)>;
  void addRoute(const std::string& method, const std::string& pathPrefix, Handler handler);

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// Reads a fault from its JSON form (the field names of Fault; "headers" is an
// object). False for text that is no such object.
bool faultFromJSON(const std::string& json, Fault& fault);

}  // namespace lumora::standins::sim
