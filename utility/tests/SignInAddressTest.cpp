// Sign-in addresses: their parts, origins compared by scheme, host and port,
// query members by whole name, and secrets masked in every form they travel.
#include <gtest/gtest.h>

#include <string>

#include "utility/SignInAddress.h"

namespace KIVAUtils {
namespace {

TEST(SignInAddress, OriginsCompareSchemeHostAndPort) {
  // The reference address has a path but no port. Only scheme, host and port may decide the match,
  // so the cases vary path and query freely.
  const WebAddress r = parseWebAddress("https://installer.zarvo.example/signin/web/");
  ASSERT_TRUE(r.valid);
  struct Case {
    std::string address;
    bool same;
  } cases[] = {
      {"https://installer.zarvo.example/?code=1", true},
      {"HTTPS://Installer.Zarvo.Example:443/x", true},
      {"https://user@installer.zarvo.example/", true},
      {"https://installer.zarvo.example.attacker.example/", false},
      {"https://installer.zarvo.example:8443/", false},
      {"http://installer.zarvo.example/", false},
      {"https://installer.zarvo.example@attacker.example/", false},
      {"https://attacker.example/?r=https://installer.zarvo.example/", false},
      {"https://installer.zarvo.example:/", false},
      {"installer.zarvo.example/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameOrigin(parseWebAddress(c.address), r), c.same) << c.address;
}

TEST(SignInAddress, PartsAndQueryMembers) {
  // The member names overlap on purpose: a plain search for "code=" would stop inside
  // "error_code=1" and return "1".
  const WebAddress a = parseWebAddress("https://h.example:8080/p/q?error_code=1&code=a%2Bb&flag#frag");
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.host, "h.example");
  EXPECT_EQ(a.port, 8080);
  EXPECT_EQ(a.authority, "h.example:8080");
  EXPECT_EQ(a.path, "/p/q");
  EXPECT_EQ(a.query, "error_code=1&code=a%2Bb&flag");
  // The parameters map holds decoded values, while rawQueryParameter returns the text as it stands
  // in the query, here "a%2Bb". Decoding a map value again could change it.
  EXPECT_EQ(a.parameters.at("code"), "a+b");
  std::string value;
  EXPECT_TRUE(rawQueryParameter(a.query, "code", value));
  EXPECT_EQ(value, "a%2Bb");
  // A member without "=" is found with an empty value, which must overwrite the "a%2Bb" left by
  // the call before. The return value, not the text, tells present from absent.
  EXPECT_TRUE(rawQueryParameter(a.query, "flag", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(rawQueryParameter(a.query, "error", value));
  EXPECT_FALSE(rawQueryParameter(a.query, "cod", value));
  EXPECT_EQ(parseWebAddress("https://h.example").path, "/");
  EXPECT_EQ(originOf("HTTPS://H.example:8443/x?y"), "https://h.example:8443");
  EXPECT_TRUE(isSecureWebAddress("HTTPS://h.example/"));
  EXPECT_FALSE(isSecureWebAddress("http://h.example/"));
  EXPECT_TRUE(isWebAddress("http://h.example/"));
  EXPECT_FALSE(isWebAddress("file:///etc/passwd"));
  std::string rest;
  // What comes back is the path below the base, without the query.
  EXPECT_TRUE(underRedirectBase("https://h.example/base/type3?x", "https://h.example/base/", rest));
  EXPECT_EQ(rest, "type3");
  EXPECT_FALSE(underRedirectBase("https://h.example.evil/base/type3", "https://h.example/base/", rest));
}

TEST(SignInAddress, SecretsAreMaskedInEveryForm) {
  // Names must match whole, so error_code and xcode keep their values. In the nested address the
  // separators are escaped too: the value starts after "%3D" and ends before "%26".
  const std::pair<const char*, const char*> cases[] = {
      {"https://r.example/?code=abc&state=s1&x=1", "https://r.example/?code=****&state=****&x=1"},
      {"https://r.example/?device_token=d&access_token=a&id_token=i&token=t",
       "https://r.example/?device_token=****&access_token=****&id_token=****&token=****"},
      {"https://r.example/?error_code=5&xcode=1", "https://r.example/?error_code=5&xcode=1"},
      {"https://r.example/#access_token=a&e=1", "https://r.example/#access_token=****&e=1"},
      {"https://r.example/type3?redirect_uri=https%3A%2F%2Fs.example%2F%3Fcode%3Dabc%26x%3D1",
       "https://r.example/type3?redirect_uri=https%3A%2F%2Fs.example%2F%3Fcode%3D****%26x%3D1"},
      {"<code>abc</code><userPassword>p</userPassword>", "<code>****</code><userPassword>****</userPassword>"},
      {R"({"deviceToken":"d","code":"c","name":"n"})", R"({"deviceToken":"****","code":"****","name":"n"})"},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(maskSignInSecrets(text), masked) << text;
    // Masked text must pass through unchanged, so masking twice does no harm.
    EXPECT_EQ(maskSignInSecrets(masked), masked);
  }
}

// Texts of any length are masked in one pass: a recursive matcher ran out of
// stack on a sign-in redirect with a state of a few tens of kilobytes.
TEST(SignInAddress, LongTextsAreMasked) {
  // The sizes are 65536 and 1048576 characters.
  for (const size_t size : {size_t(64) << 10, size_t(1) << 20}) {
    const std::string big(size, 'v');
    std::string repeated, repeatedMasked;
    while (repeated.size() < size) {
      repeated += "&token=t\"code\":\"c\"";
      repeatedMasked += "&token=****";  // the plain member's value runs to the next "&"
    }
    // The quotes added here are escaped, so the first value never closes, yet each round looks
    // like the start of another member. A scan that ran to the end from every one of them would
    // take quadratic time.
    std::string unclosed = R"({"code":")";
    while (unclosed.size() < size) unclosed += R"(\"code\":\")";
    // In the deviceToken case the escaped quote does not end the value, and the spaces around the
    // colon are gone from the masked text.
    const std::pair<std::string, std::string> cases[] = {
        {"https://r.example/?code=c&state=" + big + "&x=1", "https://r.example/?code=****&state=****&x=1"},
        {"https://r.example/t?u=https%3A%2F%2Fs.example%2F%3Fstate%3D" + big + "%26x%3D1",
         "https://r.example/t?u=https%3A%2F%2Fs.example%2F%3Fstate%3D****%26x%3D1"},
        {"<userPassword>" + big + "</userPassword>", "<userPassword>****</userPassword>"},
        {R"({"deviceToken" : ")" + big + R"(\"x"})", R"({"deviceToken":"****"})"},
        // No closing quote: nothing to mask, however many members begin inside.
        {unclosed, unclosed},
        {std::string(size, '<'), std::string(size, '<')},
        {repeated, repeatedMasked},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(maskSignInSecrets(text), masked) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace KIVAUtils
