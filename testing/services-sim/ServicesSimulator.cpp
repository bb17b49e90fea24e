/*
 * Runs a Poco HTTP or HTTPS server on loopback and passes each request through a fixed chain:
 * control paths under "/_sim/", recording, the newest matching fault, routes from newest to
 * oldest, and last the fixture files. Poco asks Factory for a Handler, which only forwards to
 * Impl::handle. Test code and connection threads meet in Impl, where one mutex guards the faults,
 * records and routes. Bodies from all three sources leave through sendBody, so a fault without a
 * status of its own can still slow, cut or stall a route's or a file's answer. Waiting loops poll
 * the stopping flag, which stop() raises before it joins the threads.
 */
#include "testing/services-sim/ServicesSimulator.h"

#include <sys/stat.h>
#include <strings.h>

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/services-sim/Ntlm.h"
#include "testing/services-sim/SignIn.h"

namespace lumora::standins::sim {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

std::string RecordedRequest::header(const std::string& name) const {
  std::string out;
  // The loop runs on after a match, so the last field of that name wins; names compare without
  // regard to case.
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out = v;
  return out;
}

namespace {

std::string base64Decode(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  std::string out;
  try {
    Poco::StreamCopier::copyToString(decoder, out);
  } catch (...) {
    // An exception gives an empty string, which checkProxy can't mistake for valid Basic
    // credentials: the expected text holds at least the colon.
    return {};
  }
  return out;
}

std::string base64Encode(const std::string& data) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // Length 0 turns line breaks off; the result goes into a header value, which must stay on one
  // line.
  encoder.rdbuf()->setLineLength(0);
  encoder << data;
  // Closing writes the last incomplete group and its padding; without it the end of the data would
  // be missing from out.
  encoder.close();
  return out.str();
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

// "/a/../b" and the like never leave the fixture folder.
bool safeRelativePath(const std::string& path) {
  // The path is appended directly to the fixture folder, so it has to bring its own leading slash.
  if (path.empty() || path[0] != '/') return false;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/'))
    if (part == ".." || part == ".") return false;
  // The file is opened by a C string, which would end at a NUL and name another file than the one
  // checked here.
  return path.find('\0') == std::string::npos;
}

// The status as text: a test's status may lie outside Poco's enumeration
// (599), which no enumeration value may hold.
void setStatus(Poco::Net::HTTPServerResponse& resp, int status) {
  using Poco::Net::HTTPResponse;
  resp.setStatus(std::to_string(status));
  // Below 512 the number fits the range of the enumeration, whose highest value is 511, so the
  // cast is defined; 599 skips the cast and gets the unknown reason.
  resp.setReason(status >= 100 && status < 512
                     ? HTTPResponse::getReasonForStatus(static_cast<HTTPResponse::HTTPStatus>(status))
                     : HTTPResponse::HTTP_REASON_UNKNOWN);
}

}  // namespace

// State shared by the owner and the connection threads. The options are settled in the constructor
// and only read afterwards, so they need no lock.
struct ServicesSimulator::Impl {
  Options options;
  // Guards faults, recorded and routes. It is not recursive, so code that holds it must not call a
  // method that locks it again.
  mutable std::mutex mutex;
  std::vector<Fault> faults;  // newest last
  std::vector<RecordedRequest> recorded;
  struct Route {
    std::string method, prefix;
    Handler handler;
  };
  // Searched from the back, so a later route is asked before an earlier one; a reset over HTTP
  // leaves the routes in place.
  std::vector<Route> routes;
  // Declared before the server, which uses it by reference, so that on destruction the server goes
  // first.
  std::unique_ptr<Poco::ThreadPool> pool;
  std::unique_ptr<Poco::Net::HTTPServer> server;
  // Atomic because the sending and delaying loops poll it without the mutex.
  std::atomic<bool> stopping{false};
  // The port really bound, which differs from the option when that is 0.
  int port = 0;
  bool sslInitialised = false;

  // Copies out the newest matching fault so that the answer can be sent without the lock. The
  // count is left alone here, because a proxy challenge must not use the fault up. Spent faults
  // (times 0) stay in the list and are passed over; a negative count never runs out.
  bool takeFault(const RecordedRequest& r, Fault& out) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = faults.rbegin(); it != faults.rend(); ++it) {
      if (it->times == 0) continue;
      if (!it->method.empty() && strcasecmp(it->method.c_str(), r.method.c_str()) != 0) continue;
      if (!pathMatches(it->path, r.path)) continue;
      out = *it;
      return true;
    }
    return false;
  }

  // The caller holds only a copy, so the entry is found again by path and method. Only positive
  // counts go down: with times 2, two spent requests bring it to 0 and takeFault then ignores it.
  void spendFault(const Fault& f) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = faults.rbegin(); it != faults.rend(); ++it)
      if (it->path == f.path && it->method == f.method && it->times > 0) {
        --it->times;
        return;
      }
  }

  // True when the proxy credentials are acceptable; else the 407 is sent.
  bool checkProxy(const Fault& f, const RecordedRequest& r, HTTPServerResponse& resp) {
    const std::string auth = r.header("Proxy-Authorization");
    // Sends the 407 and returns false, so a caller can challenge and report failure in one return
    // statement.
    auto challenge = [&](const std::string& value) {
      resp.setStatusAndReason(HTTPResponse::HTTP_PROXY_AUTHENTICATION_REQUIRED);
      resp.set("Proxy-Authenticate", value);
      resp.setContentLength(0);
      resp.setKeepAlive(true);  // NTLM authenticates the connection
      resp.send();
      return false;
    };
    // Any other non-empty value than "basic" is treated as NTLM.
    if (strcasecmp(f.proxyAuth.c_str(), "basic") == 0) {
      if (auth.compare(0, 6, "Basic ") == 0 &&
          base64Decode(auth.substr(6)) == f.proxyUser + ":" + f.proxyPassword)
        return true;
      return challenge("Basic realm=\"simulator\"");
    }
    // NTLM takes several rounds, each judged by its message alone: no usable header gets a bare
    // "NTLM", a type 1 message gets the challenge, and a type 3 message passes when domain and
    // user match exactly. Anything else falls through to the bare "NTLM" and starts the exchange
    // again.
    if (auth.compare(0, 5, "NTLM ") == 0) {
      const std::string message = base64Decode(auth.substr(5));
      const int type = ntlm::messageType(message);
      if (type == 1) return challenge("NTLM " + base64Encode(ntlm::makeChallenge("lumora42")));
      std::string domain, user;
      if (type == 3 && ntlm::readAuthenticate(message, domain, user) && domain == f.proxyDomain &&
          user == f.proxyUser)
        return true;
    }
    return challenge("NTLM");
  }

  // Sends up to length bytes drawn from source, which fills the buffer with at most the size asked
  // for and returns the count, 0 for the end. Status and other headers must be set before the
  // call, since send() writes them out.
  void sendBody(HTTPServerResponse& resp, const std::function<size_t(char*, size_t)>& source,
                int64_t length, const Fault& f, bool head) {
    // The full length is announced even when the body will be cut or stalled, which is how the
    // client can tell that bytes are missing.
    resp.setContentLength64(length);
    // A cut body leaves the connection short of the announced length, so it can't be used for
    // another answer.
    if (f.cutAfterBytes >= 0) resp.setKeepAlive(false);
    std::ostream& out = resp.send();
    // HEAD ends here, with the Content-Length that a GET would have had.
    if (head) return;
    char buf[16384];
    int64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    while (sent < length && !stopping) {
      size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, length - sent));
      // About a twentieth of a second's worth per step: 1000 bytes per second gives 50-byte
      // pieces. The lower bound of 1 keeps rates under 20 from asking for nothing.
      if (f.bytesPerSecond > 0) want = std::min<size_t>(want, std::max<int64_t>(1, f.bytesPerSecond / 20));
      // Flushed first so the client really holds the bytes before the silence begins. A stall
      // point at or beyond the length never takes effect, because the loop ends before reaching
      // it.
      if (f.stallAfterBytes >= 0 && sent >= f.stallAfterBytes) {
        out.flush();
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      }
      // Trims the piece so that sent lands exactly on the stall point.
      if (f.stallAfterBytes >= 0)
        want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), f.stallAfterBytes - sent));
      // Same trimming for the cut: with a cut at 20000 the pieces are 16384 and 3616 bytes, then
      // the loop ends.
      if (f.cutAfterBytes >= 0) {
        if (sent >= f.cutAfterBytes) break;
        want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), f.cutAfterBytes - sent));
      }
      size_t got = source(buf, want);
      // A source that runs dry early, such as a file that shrank since its size was taken, ends
      // the body instead of looping for ever.
      if (got == 0) break;
      out.write(buf, static_cast<std::streamsize>(got));
      if (!out) break;
      sent += static_cast<int64_t>(got);
      if (f.bytesPerSecond > 0) {
        out.flush();
        // The due time counts from the start and the total sent, so oversleeping in one step is
        // made up in the next: at 1000 bytes per second, 500 bytes are due at 500 ms.
        auto due = start + std::chrono::microseconds(sent * 1000000 / f.bytesPerSecond);
        while (std::chrono::steady_clock::now() < due && !stopping)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    out.flush();
  }

  void serveFile(const RecordedRequest& r, HTTPServerResponse& resp, const Fault& f) {
    // Decoded before the path check, so an escaped ".." is seen as such; "+" stays a plus sign, as
    // it has no special meaning in a path.
    const std::string rel = percentDecode(r.path, false);
    if (options.fixturesDir.empty() || !safeRelativePath(rel)) return notFound(resp);
    const std::string file = options.fixturesDir + rel;
    struct stat st {};
    // Folders and other entries that are not regular files get a 404 too.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notFound(resp);
    const int64_t size = st.st_size;
    char etag[64];
    // The tag changes with the modification second or the size: time 256 and size 16 give "100-10"
    // in quotes.
    snprintf(etag, sizeof etag, "\"%lx-%llx\"", static_cast<unsigned long>(st.st_mtime),
             static_cast<unsigned long long>(size));
    resp.set("ETag", etag);
    resp.set("Last-Modified", Poco::DateTimeFormatter::format(
                                  Poco::Timestamp::fromEpochTime(st.st_mtime),
                                  Poco::DateTimeFormat::HTTP_FORMAT));
    if (!f.ignoreRange) resp.set("Accept-Ranges", "bytes");
    resp.setContentType("application/octet-stream");
    int64_t first = 0, last = size - 1;
    const std::string range = r.header("Range");
    // A list of ranges (with a comma) is ignored and answered with the whole file.
    if (!f.ignoreRange && range.compare(0, 6, "bytes=") == 0 &&
        range.find(',') == std::string::npos) {
      std::string spec = range.substr(6);
      size_t dash = spec.find('-');
      bool ok = dash != std::string::npos;
      // -1 stands for a bound that was left out: "100-" gives a=100, b=-1, and "-500" gives a=-1,
      // b=500.
      int64_t a = -1, b = -1;
      try {
        if (ok && dash > 0) a = std::stoll(spec.substr(0, dash));
        if (ok && dash + 1 < spec.size()) b = std::stoll(spec.substr(dash + 1));
      } catch (...) {
        // Bounds that are no numbers or overflow make the header count as absent, so the whole
        // file follows with 200.
        ok = false;
      }
      if (ok && a < 0 && b > 0) {  // suffix range
        // Of 1000 bytes, "-500" starts at 500; a suffix longer than the file starts at 0.
        first = std::max<int64_t>(0, size - b);
      } else if (ok && a >= 0) {
        first = a;
        // An end past the file is pulled back: "0-5000" of 1000 bytes ends at 999.
        if (b >= 0) last = std::min(b, size - 1);
      } else {
        ok = false;
      }
      if (ok) {
        // A start at or past the end can't be met, so "1000-" of 1000 bytes gets 416, as does
        // every parsed range on an empty file.
        if (first >= size || first > last) {
          resp.setStatusAndReason(HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
          resp.set("Content-Range", "bytes */" + std::to_string(size));
          resp.setContentLength(0);
          resp.send();
          return;
        }
        resp.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
        resp.set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                      "/" + std::to_string(size));
      }
    }
    std::ifstream in(file, std::ios::binary);
    in.seekg(first);
    // Both ends are inclusive, hence the 1: bytes 0 to 99 are 100 bytes.
    int64_t left = size == 0 ? 0 : last - first + 1;
    sendBody(resp,
             [&](char* buf, size_t n) {
               in.read(buf, static_cast<std::streamsize>(n));
               // The last read may come up short; gcount gives what really arrived.
               return static_cast<size_t>(in.gcount());
             },
             left, f, r.method == "HEAD");
  }

  void notFound(HTTPServerResponse& resp) {
    resp.setStatusAndReason(HTTPResponse::HTTP_NOT_FOUND);
    resp.setContentLength(0);
    resp.send();
  }

  // Returns true when the request was a control call and has been answered. The caller then stops,
  // so control calls are neither recorded nor hit by faults, even one for "*".
  bool control(const RecordedRequest& r, HTTPServerResponse& resp) {
    if (r.path.compare(0, 6, "/_sim/") != 0) return false;
    std::string answer = "{}";
    if (r.path == "/_sim/faults" && r.method == "POST") {
      Fault f;
      if (!faultFromJSON(r.body, f)) {
        resp.setStatusAndReason(HTTPResponse::HTTP_BAD_REQUEST);
        answer = "{\"error\":\"bad fault\"}";
      } else {
        std::lock_guard<std::mutex> lock(mutex);
        faults.push_back(f);
      }
    } else if (r.path == "/_sim/reset" && r.method == "POST") {
      std::lock_guard<std::mutex> lock(mutex);
      faults.clear();
      recorded.clear();
    } else if (r.path == "/_sim/requests") {
      Poco::JSON::Array list;
      // Released at the end of this block, before the answer is sent, so a slow reader doesn't
      // hold up other requests.
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& q : recorded) {
        Poco::JSON::Object o;
        o.set("method", q.method);
        o.set("uri", q.uri);
        o.set("path", q.path);
        o.set("query", q.query);
        o.set("body", q.body);
        // Pairs in an array, not an object, keep the order of the fields and repeated names.
        Poco::JSON::Array hs;
        for (const auto& [k, v] : q.headers) {
          Poco::JSON::Array pair;
          pair.add(k);
          pair.add(v);
          hs.add(pair);
        }
        o.set("headers", hs);
        list.add(o);
      }
      std::ostringstream out;
      list.stringify(out);
      answer = out.str();
    } else {
      resp.setStatusAndReason(HTTPResponse::HTTP_NOT_FOUND);
    }
    resp.setContentType("application/json");
    resp.setContentLength(static_cast<std::streamsize>(answer.size()));
    resp.send() << answer;
    return true;
  }

  void handle(HTTPServerRequest& req, HTTPServerResponse& resp) {
    RecordedRequest r;
    r.method = req.getMethod();
    r.uri = req.getURI();
    std::string target = r.uri;
    size_t scheme = target.find("://");
    // An absolute target, as sent to a proxy, loses its scheme and host; with "://" at 4 the
    // search for the path starts at 7, and without a path "/" is used. The check for a leading
    // slash spares ordinary paths that carry an address in their query.
    if (scheme != std::string::npos && target[0] != '/') {
      size_t slash = target.find('/', scheme + 3);
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    size_t q = target.find('?');
    // The path stays percent-encoded, so faults and routes match the text as sent; only serveFile
    // decodes it.
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    for (const auto& [k, v] : req) r.headers.emplace_back(k, v);
    if (r.method == "POST" || r.method == "PUT" || req.getContentLength64() > 0 ||
        req.getChunkedTransferEncoding())
      Poco::StreamCopier::copyToString(req.stream(), r.body);
    if (control(r, resp)) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before any fault acts, so challenged, delayed and failed requests all show up.
      recorded.push_back(r);
    }
    // Left at its defaults when nothing matches, which means no limits in the later sendBody and
    // serveFile calls.
    Fault f;
    const bool faulty = takeFault(r, f);
    if (faulty) {
      // Comes before spendFault so that the 407 rounds don't count: with times 1 the fault lasts
      // until one request brings good credentials, and that request uses it up.
      if (!f.proxyAuth.empty()) {
        if (!checkProxy(f, r, resp)) return;
      }
      spendFault(f);
      if (f.delayMs > 0) {
        // Sleeps in short steps so that stop() need not wait out a long delay.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.delayMs);
        while (std::chrono::steady_clock::now() < until && !stopping)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // set() replaces a field, so one written later under the same name, such as ETag in
      // serveFile, wins over the fault's.
      for (const auto& [k, v] : f.headers) resp.set(k, v);
      // A redirect takes precedence over a status. With neither, the request goes on to routes and
      // files, still under the fault's headers and body limits.
      if (!f.redirectTo.empty()) {
        resp.setStatusAndReason(HTTPResponse::HTTP_FOUND);
        resp.set("Location", f.redirectTo);
        resp.setContentLength(0);
        resp.send();
        return;
      }
      if (f.status != 0) {
        setStatus(resp, f.status);
        const std::string body = f.body;
        size_t at = 0;
        sendBody(resp,
                 [&](char* buf, size_t n) {
                   size_t k = std::min(n, body.size() - at);
                   memcpy(buf, body.data() + at, k);
                   at += k;
                   return k;
                 },
                 static_cast<int64_t>(body.size()), f, r.method == "HEAD");
        return;
      }
    }
    std::vector<Route> rs;
    {
      // Handlers run on a copy without the lock, so they may call back into the simulator, for
      // example requests(), without a deadlock.
      std::lock_guard<std::mutex> lock(mutex);
      rs = routes;
    }
    for (auto it = rs.rbegin(); it != rs.rend(); ++it) {
      if (!it->method.empty() && strcasecmp(it->method.c_str(), r.method.c_str()) != 0) continue;
      if (r.path.compare(0, it->prefix.size(), it->prefix) != 0) continue;
      // Fresh for each route, so what a declining handler wrote into it is dropped.
      Response out;
      if (!it->handler(r, out)) continue;
      setStatus(resp, out.status);
      for (const auto& [k, v] : out.headers) resp.set(k, v);
      size_t at = 0;
      sendBody(resp,
               [&](char* buf, size_t n) {
                 size_t k = std::min(n, out.body.size() - at);
                 memcpy(buf, out.body.data() + at, k);
                 at += k;
                 return k;
               },
               static_cast<int64_t>(out.body.size()), f, r.method == "HEAD");
      return;
    }
    // Checked after the routes, which may take other methods; fixtures know only GET and HEAD.
    if (r.method != "GET" && r.method != "HEAD") {
      resp.setStatusAndReason(HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
      resp.setContentLength(0);
      resp.send();
      return;
    }
    serveFile(r, resp, f);
  }
};

namespace {

// Holds a plain pointer to Impl, which stays valid because stop() joins the connection threads
// before Impl is freed.
class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(ServicesSimulator::Impl* impl) : impl_(impl) {}
  void handleRequest(HTTPServerRequest& req, HTTPServerResponse& resp) override {
    try {
      impl_->handle(req, resp);
    } catch (...) {
      // A client that went away mid-answer; nothing to report.
    }
  }

 private:
  ServicesSimulator::Impl* impl_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(ServicesSimulator::Impl* impl) : impl_(impl) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    // Poco's server deletes the handler once the request is done.
    return new Handler(impl_);
  }

 private:
  ServicesSimulator::Impl* impl_;
};

}  // namespace

ServicesSimulator::ServicesSimulator(const Options& options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  // Request paths begin with a slash, so trailing ones are dropped here; a lone "/" is kept.
  while (impl_->options.fixturesDir.size() > 1 && impl_->options.fixturesDir.back() == '/')
    impl_->options.fixturesDir.pop_back();
}

ServicesSimulator::~ServicesSimulator() { stop(); }

bool ServicesSimulator::start() {
  // A running server is left as it is, and the call counts as success.
  if (impl_->server) return true;
  try {
    Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(impl_->options.port));
    std::unique_ptr<Poco::Net::ServerSocket> socket;
    if (impl_->options.tls) {
      Poco::Net::initializeSSL();
      impl_->sslInitialised = true;
      Poco::Net::Context::Ptr context = new Poco::Net::Context(
          Poco::Net::Context::TLS_SERVER_USE, impl_->options.keyFile, impl_->options.certFile, "",
          Poco::Net::Context::VERIFY_NONE);
      socket = std::make_unique<Poco::Net::SecureServerSocket>(address, 64, context);
    } else {
      socket = std::make_unique<Poco::Net::ServerSocket>(address, 64);
    }
    // Read back from the bound socket, since the system picks the port when the option is 0.
    impl_->port = socket->address().port();
    auto* params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(true);
    params->setMaxThreads(64);
    params->setMaxQueued(128);
    params->setTimeout(Poco::Timespan(30, 0));
    // The upper limit matches setMaxThreads; a stalled or delayed answer occupies one of these
    // threads until it ends.
    impl_->pool = std::make_unique<Poco::ThreadPool>(2, 64);
    // Still true after an earlier stop(); left so, every body would end before its first byte.
    impl_->stopping = false;
    impl_->server = std::make_unique<Poco::Net::HTTPServer>(new Factory(impl_.get()), *impl_->pool,
                                                            *socket, params);
    impl_->server->start();
  } catch (const Poco::Exception& e) {
    error_ = e.displayText();
    // The empty pointer marks the simulator as not running, so start() can be tried again.
    impl_->server.reset();
    return false;
  } catch (const std::exception& e) {
    error_ = e.what();
    impl_->server.reset();
    return false;
  }
  return true;
}

void ServicesSimulator::stop() {
  if (!impl_->server) return;
  // Raised first: a stalled answer waits for nothing else, and joinAll would hang on it.
  impl_->stopping = true;
  impl_->server->stopAll(true);
  // The connections' threads end before the server takes its handler
  // factory with it.
  impl_->pool->joinAll();
  impl_->server.reset();
  impl_->pool.reset();
  if (impl_->sslInitialised) {
    Poco::Net::uninitializeSSL();
    impl_->sslInitialised = false;
  }
}

int ServicesSimulator::port() const { return impl_->port; }

std::string ServicesSimulator::baseURL() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(impl_->port);
}

void ServicesSimulator::addFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.push_back(fault);
}

void ServicesSimulator::clearFaults() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.clear();
}

void ServicesSimulator::addRoute(const std::string& method, const std::string& pathPrefix,
                                 Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes.push_back({method, pathPrefix, std::move(handler)});
}

std::vector<RecordedRequest> ServicesSimulator::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A copy, so the caller can look through it while new requests arrive.
  return impl_->recorded;
}

void ServicesSimulator::clearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->recorded.clear();
}

bool faultFromJSON(const std::string& json, Fault& f) {
  try {
    Poco::JSON::Parser parser;
    auto root = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    if (!root) return false;
    // Clears whatever the caller had in f, also when the result turns out false for lack of a
    // path.
    f = Fault{};
    f.path = root->optValue<std::string>("path", "");
    f.method = root->optValue<std::string>("method", "");
    f.times = root->optValue<int>("times", -1);
    f.status = root->optValue<int>("status", 0);
    f.body = root->optValue<std::string>("body", "");
    f.redirectTo = root->optValue<std::string>("redirectTo", "");
    f.delayMs = root->optValue<int>("delayMs", 0);
    f.bytesPerSecond = root->optValue<Poco::Int64>("bytesPerSecond", 0);
    f.cutAfterBytes = root->optValue<Poco::Int64>("cutAfterBytes", -1);
    f.stallAfterBytes = root->optValue<Poco::Int64>("stallAfterBytes", -1);
    f.ignoreRange = root->optValue<bool>("ignoreRange", false);
    f.proxyAuth = root->optValue<std::string>("proxyAuth", "");
    f.proxyUser = root->optValue<std::string>("proxyUser", "");
    f.proxyPassword = root->optValue<std::string>("proxyPassword", "");
    f.proxyDomain = root->optValue<std::string>("proxyDomain", "");
    // Optional; a missing object leaves the list empty.
    if (auto headers = root->getObject("headers"))
      for (const auto& [k, v] : *headers) f.headers.emplace_back(k, v.toString());
    return !f.path.empty();
  } catch (...) {
    return false;
  }
}

}  // namespace lumora::standins::sim
