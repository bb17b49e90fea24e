/*
 * Checks, on literal inputs, how a proxy challenge is parsed and its credentials split, what is
 * masked before logging, which cookies go with an address, and how long a named port can be
 * reached. The tests share no state: each builds its own objects. Most expectations pair an
 * accepted input with a near miss.
 */
#include <gtest/gtest.h>

#include "platform/http/AuthChallenge.h"
#include "platform/http/CookieJar.h"
#include "platform/http/LocalPort.h"
#include "platform/http/LogSafety.h"

namespace h = lumora::platform::http;

TEST(AuthChallenge, PicksTheStrongestSchemeItCanAnswer) {
  using F = std::vector<std::pair<std::string, std::string>>;
  // The quoted realm holds a comma, so splitting the field at every comma would break it. The
  // second field name is in lower case and must still match, or NTLM would not be found.
  auto c = h::parseAuthChallenge(F{{"Proxy-Authenticate", "Basic realm=\"a, b\""},
                                   {"proxy-authenticate", "NTLM"}},
                                 "Proxy-Authenticate");
  EXPECT_EQ(c.scheme, h::AuthScheme::NTLM);
  EXPECT_TRUE(c.requiresAccountDomain());
  // Negotiate comes first but is passed over for Basic; offered alone, below, it leaves the
  // challenge invalid yet still listed in `offered`.
  c = h::parseAuthChallenge(F{{"Proxy-Authenticate", "Negotiate, Basic realm=\"x\""}},
                            "Proxy-Authenticate");
  EXPECT_EQ(c.scheme, h::AuthScheme::Basic);
  EXPECT_FALSE(c.requiresAccountDomain());
  c = h::parseAuthChallenge(F{{"Proxy-Authenticate", "Negotiate"}}, "Proxy-Authenticate");
  EXPECT_FALSE(c.valid());
  EXPECT_EQ(c.offered.size(), 1u);
  c = h::parseAuthChallenge(F{{"WWW-Authenticate", "Basic realm=x"}}, "Proxy-Authenticate");
  EXPECT_TRUE(c.offered.empty());
}

TEST(AuthChallenge, SplitsTheAccountDomainOnlyForNTLM) {
  h::AuthChallenge ntlm;
  ntlm.scheme = h::AuthScheme::NTLM;
  h::AuthChallenge basic;
  basic.scheme = h::AuthScheme::Basic;
  // Only the first backslash splits, so A\B\c gives domain A and user B\c. Basic drops the domain,
  // leaving just bob.
  struct Case {
    h::AuthChallenge challenge;
    std::string name, domain, user;
  } cases[] = {
      {ntlm, "CORP\\bob", "CORP", "bob"},
      {ntlm, "bob", "", "bob"},
      {ntlm, "A\\B\\c", "A", "B\\c"},
      {basic, "CORP\\bob", "", "bob"},
      {basic, "bob", "", "bob"},
  };
  for (const Case& k : cases) {
    h::Credentials c = h::credentialsForChallenge(k.challenge, k.name, "pw");
    EXPECT_EQ(c.domain, k.domain) << k.name;
    EXPECT_EQ(c.user, k.user) << k.name;
    EXPECT_EQ(c.password, "pw");
  }
}

TEST(LogSafety, MasksSecretsAndCutsQueries) {
  for (const char* name : {"Authorization", "proxy-authorization", "Cookie", "Set-Cookie",
                           "X-Api-Key", "x-api_key", "ApiKey", "X-Access-Token", "Client-Secret",
                           "X-Password"})
    EXPECT_EQ(h::loggableHeaderValue(name, "v"), h::kMaskedValue) << name;
  for (const char* name : {"Accept", "Content-Type", "User-Agent", "X-Request-Id"})
    EXPECT_EQ(h::loggableHeaderValue(name, "v"), "v") << name;
  // User info, query and fragment go; the port stays.
  EXPECT_EQ(h::loggableURL("https://u:p@h:1/p/q?token=1#f"), "https://h:1/p/q");
  EXPECT_EQ(h::loggableURL("https://h/p"), "https://h/p");
}

TEST(CookieJar, SendsStoredCookiesToMatchingAddressesOnly) {
  h::CookieJar jar;
  jar.storeFromHeader("http://files.example/dl/a", "sid=1; Path=/dl");
  jar.storeFromHeader("http://files.example/", "lang=de");
  jar.storeFromHeader("https://files.example/", "sec=2; Secure");
  // The Secure cookie is missing here because the address is http, and sid is missing below
  // because /other lies outside /dl.
  EXPECT_EQ(jar.cookieHeaderFor("http://files.example/dl/x"), "sid=1;lang=de;");
  EXPECT_EQ(jar.cookieHeaderFor("http://files.example/other"), "lang=de;");
  EXPECT_EQ(jar.cookieHeaderFor("https://files.example/"), "lang=de;sec=2;");
  EXPECT_EQ(jar.cookieHeaderFor("http://elsewhere.example/dl/x"), "");
  jar.clear();
  EXPECT_EQ(jar.cookieHeaderFor("http://files.example/dl/x"), "");
}

TEST(LocalPort, DeliversToTheNamedPortUntilItIsInvalidated) {
  int got = 0;
  {
    h::LocalPort port("Cancel PortX", [&](int32_t id, const std::string& data) {
      got = id;
      EXPECT_EQ(data, "d");
    });
    ASSERT_TRUE(port.valid());
    // A name has one holder at a time: the twin is invalid, and the message still reaches the
    // first port.
    h::LocalPort twin("Cancel PortX", [](int32_t, const std::string&) {});
    EXPECT_FALSE(twin.valid());
    EXPECT_TRUE(h::sendLocalPortMessage("Cancel PortX", 1, "d"));
    EXPECT_EQ(got, 1);
    EXPECT_FALSE(h::sendLocalPortMessage("Cancel PortY", 1));
  }
  EXPECT_FALSE(h::sendLocalPortMessage("Cancel PortX", 1));
}
