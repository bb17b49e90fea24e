/*
 * Checks the text functions that keep secrets out of the log: masking the content of secret
 * elements, spotting access tokens and telling secret argument keys from others. They work on
 * plain strings, so the tests need no files or fixture.
 */
#include "utility/LogSecrets.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
  const char* name;
  const char* in;
  const char* out;
};

TEST(LogSecrets, MasksEverySecretElement) {
  // Element names match whole and in any case, and four asterisks replace content of any length,
  // so the length does not show. The first '>' ends the opening tag even inside quotes: of
  // hint="a>b">pw the part b">pw is masked, which hides too much rather than too little. Without
  // an end tag the mask runs to the end of the text.
  const MaskCase cases[] = {
      {"plain", "<password>hunter2</password>", "<password>****</password>"},
      {"upper case tag", "<PASSWORD>hunter2</PASSWORD>", "<PASSWORD>****</PASSWORD>"},
      {"mixed case, text case kept", "A<ProxyUserName>Bob</proxyusername>Z",
       "A<ProxyUserName>****</proxyusername>Z"},
      {"every occurrence", "<password>a</password><password>b</password>",
       "<password>****</password><password>****</password>"},
      {"with attributes", "<password type=\"clear\">x</password>",
       "<password type=\"clear\">****</password>"},
      {"blank before closing bracket", "<user >bob</user >", "<user >****</user >"},
      {"empty element stays", "<password></password>", "<password></password>"},
      {"self-closing stays", "<password/><user name=\"a\"/>", "<password/><user name=\"a\"/>"},
      {"user does not match username", "<username>bob</username>", "<username>****</username>"},
      {"other elements untouched", "<userGuid>42</userGuid><host>h</host>",
       "<userGuid>42</userGuid><host>h</host>"},
      {"hyphenated names", "<proxy-user>u</proxy-user><proxy-password>p</proxy-password>",
       "<proxy-user>****</proxy-user><proxy-password>****</proxy-password>"},
      {"nested secrets inside user", "<user><password>p</password></user>", "<user>****</user>"},
      {"'>' in an attribute masks from there", "<password hint=\"a>b\">pw</password>",
       "<password hint=\"a>****</password>"},
      {"element overlapping an attribute", "<user a=\"<password>\">u</user><PASSWORD>x</PASSWORD>",
       "<user a=\"<password>****</user><PASSWORD>****</PASSWORD>"},
      {"cut message masks to the end", "<proxypass>abc", "<proxypass>****"},
      {"cut inside the tag", "text <password", "text <password"},
      {"no secrets", "Starting.", "Starting."},
  };
  for (const MaskCase& c : cases)
    EXPECT_EQ(kiva::maskSecretElements(c.in, kiva::secretElementNames()), c.out) << c.name;
}

TEST(LogSecrets, DetectsTokens) {
  EXPECT_TRUE(kiva::holdsAccessToken("Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.sig"));
  // The two parts may stand in different words, with other text between them.
  EXPECT_TRUE(kiva::holdsAccessToken("a eyJx then later x.eyJy"));
  EXPECT_FALSE(kiva::holdsAccessToken("eyJhbGciOiJSUzI1NiJ9 alone"));
  // ".eyJ" must come at or after the first "eyJ".
  EXPECT_FALSE(kiva::holdsAccessToken("x.eyJ"));
  // The token search is case sensitive, unlike the matching of element names.
  EXPECT_FALSE(kiva::holdsAccessToken("EYJa.EYJb"));
}

TEST(LogSecrets, SecretArgumentKeys) {
  for (const char* key : {"proxyUserName", "proxyPassword", "password", "USER", "proxy-password",
                          "adminPassword"})
    EXPECT_TRUE(kiva::isSecretArgumentKey(key)) << key;
  // userGuid begins with user and is still no secret key, so matching on that beginning would be
  // too wide.
  for (const char* key : {"userGuid", "mode", "locale", "pipename"})
    EXPECT_FALSE(kiva::isSecretArgumentKey(key)) << key;
}

}  // namespace
