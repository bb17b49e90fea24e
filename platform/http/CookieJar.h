#pragma once
// A cookie store: cookies that answers set (Set-Cookie) are kept and sent
// again with later requests to matching addresses, by curl's cookie engine.
// A store may be shared by streams on any threads.

#include <memory>
#include <string>

namespace lumora::platform::http {

class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // The value of a "Cookie" header for `url`: every stored cookie that matches
  // its host, path and scheme, each as name "=" value ";", nothing between.
  std::string cookieHeaderFor(const std::string& url) const;

  // Stores the cookie of one Set-Cookie value as if `url` had answered it.
  void storeFromHeader(const std::string& url, const std::string& setCookieValue);

  // Forgets every cookie.
  void clear();

  // The curl share handle that streams attach (opaque outside this layer).
  void* shareHandle() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::platform::http
