/*
 * Checks where proxy settings come from and how a URL is matched to a proxy. The first two tests
 * fill a source, a plist inside a sandbox or the process environment, then read it with
 * readProxySettings and put sample addresses to proxyForURL, where an empty string means no proxy.
 * The environment outlives a sandbox, so each test unsets its variables itself.
 */
#include "platform/http/ProxySettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/Sandbox.h"

namespace h = lumora::platform::http;

TEST(ProxySettings, ThePlistUnderTheRootWinsOverTheEnvironment) {
  lumora::testing::Sandbox box;
  setenv("http_proxy", "http://env.example:3128", 1);
  lumora::platform::Plist p;
  p.setInt("HTTPEnable", 1);
  p.setString("HTTPProxy", "proxy.corp");
  p.setInt("HTTPPort", 8080);
  p.setBool("HTTPSEnable", true);  // a boolean is not a number: not enabled
  p.setString("HTTPSProxy", "secure.corp");
  p.setInt("HTTPSPort", 8443);
  p.setInt("ProxyAutoConfigEnable", 1);
  p.setString("ProxyAutoConfigURLString", "http://wpad/proxy.pac");
  p.setStringArray("ExceptionsList", {"*.local", "intranet.corp"});
  ASSERT_TRUE(p.save(box.path(lumora::platform::files::kProxySettingsPlist)));
  auto s = h::readProxySettings();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->httpEnabled);
  EXPECT_EQ(s->httpHost, "proxy.corp");
  EXPECT_FALSE(s->httpsEnabled);
  EXPECT_TRUE(s->autoConfigEnabled);
  EXPECT_EQ(h::proxyForURL(*s, "HTTP://files.example/a"), "http://proxy.corp:8080");
  // The HTTPS host and port are filled in, but without the enabled flag the answer is still no
  // proxy.
  EXPECT_EQ(h::proxyForURL(*s, "https://files.example/a"), "");
  EXPECT_EQ(h::proxyForURL(*s, "http://printer.local/"), "");
  EXPECT_EQ(h::proxyForURL(*s, "http://www.intranet.corp/"), "");
  EXPECT_EQ(h::proxyForURL(*s, "http://notintranet.corp/"), "http://proxy.corp:8080");
  unsetenv("http_proxy");

  // A plist that cannot be parsed gives no settings at all, unlike a missing one, which falls back
  // to the environment.
  box.writeFile(lumora::platform::files::kProxySettingsPlist, "garbage");
  EXPECT_FALSE(h::readProxySettings());
}

TEST(ProxySettings, WithoutThePlistTheEnvironmentAnswers) {
  lumora::testing::Sandbox box;
  setenv("http_proxy", "http://user:pw@env.example:3128/", 1);
  setenv("HTTPS_PROXY", "tls.example", 1);
  setenv("no_proxy", "localhost, .internal", 1);
  auto s = h::readProxySettings();
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("no_proxy");
  ASSERT_TRUE(s);
  // The user, password and trailing slash are dropped from the proxy address.
  EXPECT_EQ(h::proxyForURL(*s, "http://a.example/"), "http://env.example:3128");
  // A proxy named without a port gets 1080.
  EXPECT_EQ(h::proxyForURL(*s, "https://a.example/"), "http://tls.example:1080");
  EXPECT_EQ(h::proxyForURL(*s, "http://localhost:99/"), "");
  EXPECT_EQ(h::proxyForURL(*s, "http://db.internal/"), "");
  EXPECT_EQ(h::proxyForURL(*s, "http://internal/"), "");

  auto none = h::readProxySettings();
  ASSERT_TRUE(none);
  EXPECT_EQ(h::proxyForURL(*none, "http://a.example/"), "");
}

TEST(ProxySettings, SplitsAddresses) {
  auto p = h::splitURL("HTTPS://User:pw@[::1]:8443/dir/f?q=1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "::1");
  EXPECT_EQ(p->port, 8443);
  EXPECT_EQ(p->pathAndQuery, "/dir/f?q=1");
  EXPECT_FALSE(h::splitURL("no-scheme/path"));
  // A port out of range rejects the whole address.
  EXPECT_FALSE(h::splitURL("http://host:99999999/"));
}
