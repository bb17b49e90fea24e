// The messaging client configuration and the personal-information notice
// record, with the user profile's values.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/users/Users.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/MessagingClientConfig.h"
#include "webinstaller/ui/tests/SignInSupport.h"

namespace fs = std::filesystem;
using namespace webinstaller;
using signin_test::SignInFixture;

namespace {

// The empty subclass only gives these tests a suite name; the profile, context and sandbox come
// from SignInFixture.
class Messaging : public SignInFixture {};

TEST_F(Messaging, TheConfigurationOfEachEnvironment) {
  // Set before any configuration is built, because the expected texts hold this token with "Bearer
  // " in front of it.
  profile->accessToken = "tok-1";
  struct Case {
    const char* environment;
    const char* locale;
    std::string text;
  };
  // Rows with a text are compared byte for byte, key order and closing newline included. Rows with
  // an empty text are checked only through the parsed fields below.
  const Case cases[] = {
      {"PROD", "en_US",
       R"({"accessToken":"Bearer tok-1","appType":"desktop","appid":"LumoraInstaller","appver":"2.10.0.18",)"
       R"("clientId":"LumoraInstaller_v1_0","cookiesEnabled":"true","language":"en","region":"US"})"
       "\n"},
      {"TEST", "de_DE",
       R"({"accessToken":"Bearer tok-1","appType":"desktop","appid":"LumoraInstaller","appver":"2.10.0.18",)"
       R"("clientId":"LumoraInstaller_v1_0","cookiesEnabled":"true","env":"stage","language":"de","region":"DE"})"
       "\n"},
      {"STG", "fr", std::string()},
      {"PROD", "x", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment) + " " + c.locale);
    context->configXml.setEnvironment(c.environment);
    context->locale = c.locale;
    const std::string text = MessagingClientConfig().getJsonString();
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    const Json::Value parsed = signin_test::parse(text);
    // PROD leaves out "env", which gives 8 keys; the other environments add it and reach 9. The
    // count also proves that "region" is present for a short locale, since reading a missing key
    // would give an empty string too.
    EXPECT_EQ(parsed.size(), std::string(c.environment) == "PROD" ? 8u : 9u);
    // substr stops at the end of the string, so the one-letter locale "x" expects the language
    // "x".
    EXPECT_EQ(parsed["language"].asString(), std::string(c.locale).substr(0, 2));
    if (std::string(c.locale).size() < 4) {
      EXPECT_EQ(parsed["region"].asString(), "");
    }
  }
  // Built once: a later sign-in does not change the context's object.
  profile->accessToken.clear();
  context->configXml.setEnvironment("PROD");
  context->locale = "en_US";
  MessagingClientConfig* kept = context->getMessagingClientConfig();
  // Changed only after the context has built its object. The empty accessToken read below
  // therefore comes from the first build, and it shows that an empty token gets no "Bearer "
  // prefix.
  profile->accessToken = "tok-2";
  EXPECT_EQ(context->getMessagingClientConfig(), kept);
  EXPECT_EQ(signin_test::parse(kept->getJsonString())["accessToken"].asString(), "");
}

// ---- The notice record ----

class NoticeRecord : public SignInFixture {
 protected:
  std::string path() const {
    return box.home() + "/Library/Application Support/Zarvo/PII/com.zarvo.pii.prefs";
  }
  // An ofstream creates no folders, so the parents are made first. The temporary stream closes at
  // the end of its statement, so the text is on disk before the code under test reads it.
  void write(const std::string& text) {
    fs::create_directories(fs::path(path()).parent_path());
    std::ofstream(path()) << text;
  }
  // The value is inserted without escaping, so pass plain text without markup characters.
  static std::string property(const std::string& value) {
    return R"(<?xml version="1.0"?><prefs><property key="piiNoticeShown">)" + value +
           "</property></prefs>";
  }
};

TEST_F(NoticeRecord, ShownOnlyWhenTheFileSaysYes) {
  // The value matches in either letter case. An empty value, a different key and text that does
  // not parse all count as not shown.
  const std::pair<std::string, bool> cases[] = {
      {property("yes"), true},
      {property("YES"), true},
      {property("NO"), false},
      {property(""), false},
      {R"(<prefs><property key="other">YES</property></prefs>)", false},
      {"not xml", false},
  };
  // Nothing has been written yet, so this covers the missing file.
  EXPECT_FALSE(WorkflowManager::isPIINoticeShown());
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_EQ(WorkflowManager::isPIINoticeShown(), shown);
  }
  // The file has to go first, because create_directories cannot make a folder below a regular
  // file.
  fs::remove(path());
  fs::create_directories(path() + "/inner");
  EXPECT_FALSE(WorkflowManager::isPIINoticeShown());
  // Only the query ran since the folder was made, so asking is not a pure read: it removes a
  // directory standing at the path, even one that is not empty.
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(NoticeRecord, WritingReplacesWhateverStandsAtThePath) {
  profile->email = "pat@example.test";
  profile->userId = "U77@ZarvoID";
  context->locale = "fr_FR";
  // These files lie outside the notice's folder and are reachable only through the symlinks below.
  // They reveal a write or a delete that follows a link.
  const std::string outside = box.path("/tmp/outside");
  fs::create_directories(outside);
  std::ofstream(outside + "/target") << "keep";
  std::ofstream(outside + "/inside") << "keep";
  // The order matters: create_symlink makes no parent folders, so the third arrangement relies on
  // the earlier rounds having created them.
  const std::function<void()> arrangements[] = {
      [] {},
      [&] { fs::create_directories(path() + "/inner"); fs::create_symlink(outside + "/inside", path() + "/inner/l"); },
      [&] { fs::create_symlink(outside + "/target", path()); },
      [&] { write(property("NO") + "<!-- another program's keys -->"); },
  };
  for (const auto& arrange : arrangements) {
    // remove_all deletes a symlink itself rather than its target, and a missing path is no error,
    // so each round starts from an empty place.
    fs::remove_all(path());
    arrange();
    WorkflowManager::savePIINoticeShown();
    struct stat st {};
    // lstat does not follow links, so a symlink left in place would fail the regular-file check
    // instead of passing through its target.
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(WorkflowManager::isPIINoticeShown());
  }
  EXPECT_EQ(box.readFile("/tmp/outside/target"), "keep");
  EXPECT_EQ(box.readFile("/tmp/outside/inside"), "keep");

  // The file left by the last round is parsed, the one that began with a "NO" record. The exact
  // key list shows that the old property was replaced and not kept beside the new ones.
  KIVAUtils::XMLParser1 doc;
  ASSERT_TRUE(doc.initWithXMLPath(path()));
  std::vector<std::string> keys, values;
  int count = 0;
  doc.stringValueListForXQuery("/prefs/property/@key", keys, &count);
  doc.stringValueListForXQuery("/prefs/property", values, &count);
  const std::vector<std::string> expected = {"piiNoticeShown", "piiNoticeVersion", "timestamp", "zarvoID",
                                             "userGuid", "locale", "consentButtonLabel"};
  EXPECT_EQ(keys, expected);
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(values[0], "YES");
  EXPECT_EQ(values[1], "2.0");
  // The timestamp changes from run to run, so only its length is compared.
  EXPECT_EQ(values[2].size(), 19u);
  EXPECT_EQ(values[3], "pat@example.test");
  EXPECT_EQ(values[4], "U77@ZarvoID");
  EXPECT_EQ(values[5], "fr_FR");
}

// A plain TEST, because the sandbox needs its own console user, so the setup is done by hand here.
// It takes root because only root can give a file to another user.
TEST(NoticeRecordOwner, RootWritesTheFileForTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  lumora::testing::Sandbox::Options options;
  options.consoleUser = "nobody";
  lumora::testing::Sandbox box(options);
  installInterfaceLayer();
  ApplicationContext::getInstance();
  WorkflowManager::savePIINoticeShown();
  const std::string file = box.home() + "/Library/Application Support/Zarvo/PII/com.zarvo.pii.prefs";
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  lumora::platform::users::ConsoleUser user;
  ASSERT_TRUE(lumora::platform::users::consoleUser(user));
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder must belong to the console user as well, not just the file in it.
  ASSERT_EQ(stat(fs::path(file).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid);
  ApplicationContext::deleteInstance();
}

}  // namespace
