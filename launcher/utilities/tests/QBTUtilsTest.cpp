/*
 * Tests QBTUtils: choosing and reading a bundle's string dictionary, replacing marked spans in a
 * text, screen resolution, opening an address and logging from several threads. The dictionary
 * tests build a small bundle in a Sandbox and set the preferred language before the dictionary is
 * loaded, as the choice of file depends on it. Screen settings are shared state, so that test
 * resets them before and after its checks.
 */
#include "launcher/utilities/QBTUtils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogs/Dialogs.h"
#include "platform/root/MachineFiles.h"
#include "testing/LogCapture.h"
#include "testing/Sandbox.h"

using lumora::testing::LogCapture;
using lumora::testing::Sandbox;

namespace {

const char* const kBundle = "/Applications/Launcher.app";

// Encodes text as little-endian UTF-16 behind a byte order mark, low byte first: U+20AC becomes AC
// 20. Units are written one by one, so a surrogate pair would come out as its two units in order.
std::string utf16le(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A bundle with an English and a German dictionary (the German one UTF-16,
// so that its text has to be converted).
std::string makeBundle(Sandbox& box) {
  const std::string dict = std::string(kBundle) + "/Contents/Resources/Dictionary/";
  box.writeFile(dict + "en_US/stringTable.zdct", "$$$/QBT/OkButton=OK from en_US\n");
  box.writeFile(dict + "de_DE/stringTable.zdct",
                utf16le(u"$$$/QBT/OkButton=Schlie\u00dfen\n$$$/QBT/Other=\u20ac\n"));
  return box.path(kBundle);
}

}  // namespace

TEST(QBTUtils, DictionaryOfTheSystemLanguageElseEnglishElseFailure) {
  struct Case {
    const char* language;
    bool english;   // the bundle has its en_US file
    bool result;
    const char* ok;  // the text of "$$$/QBT/OkButton=Ok"
    size_t warnings;
  };
  // For fr-FR no dictionary exists, so English is tried with one warning; once the English file is
  // gone too, loading fails and the lookup returns the default "Ok" from the key itself. The
  // German literal is split in two because the e of "en" is a hexadecimal digit and would
  // otherwise be read as part of the \x9F escape.
  const Case cases[] = {
      {"de-DE", true, true, "Schlie\xC3\x9F" "en", 0},
      {"en-US", true, true, "OK from en_US", 0},
      {"fr-FR", true, true, "OK from en_US", 1},
      {"fr-FR", false, false, "Ok", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Sandbox box;
    const std::string bundle = makeBundle(box);
    // makeBundle writes both dictionaries, so the row without English deletes that file before
    // loading.
    if (!c.english)
      std::remove((bundle + "/Contents/Resources/Dictionary/en_US/stringTable.zdct").c_str());
    box.setPreferredLanguages({c.language});
    LogCapture log;
    QBTUtils utils;
    EXPECT_EQ(utils.initKStringDictOfBundle(bundle), c.result);
    std::string text;
    // The argument carries key and default in one string, divided at the equals sign; the part
    // after it is what a failed lookup returns.
    utils.getKstring("$$$/QBT/OkButton=Ok", text);
    EXPECT_EQ(text, c.ok);
    EXPECT_EQ(log.count("Error finding locale language dictionary file. Defaulting to english."),
              c.warnings);
    EXPECT_EQ(log.count("Searching for en_US locale dictionary."), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(log.levelOf("Searching for en_US locale dictionary."), 40);
    }
    EXPECT_EQ(log.contains("Error finding english dictionary file."), !c.result);
    EXPECT_EQ(log.contains("Dictionary reading successful."), c.result);
  }
}

TEST(QBTUtils, LookupsOutsideTheDictionaryGiveTheirDefaultText) {
  Sandbox box;
  box.setPreferredLanguages({"de-DE"});
  QBTUtils utils;
  ASSERT_TRUE(utils.initKStringDictOfBundle(makeBundle(box)));
  std::string text;
  utils.getKstring("$$$/QBT/Other=x", text);
  // The euro sign was stored as UTF-16 and must come back as its three UTF-8 bytes.
  EXPECT_EQ(text, "\xE2\x82\xAC");
  utils.getKstring("$$$/QBT/InstallPackage=Initializing Installer", text);
  EXPECT_EQ(text, "Initializing Installer");
  // The program itself is no bundle: the running bundle has no dictionary.
  EXPECT_FALSE(QBTUtils().initKStringDict("", "/tmp"));
}

TEST(QBTUtils, UpdateStringReplacesTheFirstSpanOnly) {
  struct Case {
    const char* text;
    const char* name;
    const char* expected;
  };
  // A span runs from one "@#" to the next, markers included. With an empty name the first span is
  // replaced whatever it holds, even nothing, as in "@#@#". With a name the text between the
  // markers has to match, so "@#other@#" is passed over and "@#name@#" replaced. A span that is
  // never closed leaves the text unchanged.
  const Case cases[] = {
      {"@#<percentage>@#%", "", "42%"},
      {"a @#one@# b @#two@# c", "", "a 42 b @#two@# c"},
      {"no markers here", "", "no markers here"},
      {"unclosed @#<version string>", "", "unclosed @#<version string>"},
      {"@#@# right after", "", "42 right after"},
      {"needs @#<version string>@# or later", "<version string>", "needs 42 or later"},
      {"x @#other@# y @#name@# z", "name", "x @#other@# y 42 z"},
      {"only @#name", "name", "only @#name"},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QBTUtils::updateString(c.text, "42", c.name), c.expected) << c.text;
}

TEST(QBTUtils, ScreenResolutionFollowsTheMainScreensScale) {
  namespace dialogs = lumora::platform::dialogs;
  dialogs::headless::reset();
  QBTUtils utils;
  int h = 0, v = 0;
  EXPECT_TRUE(utils.utilGetScreenDPI(h, v));
  // 72 is the value at scale 1; a scale factor of 2 doubles both directions to 144.
  EXPECT_EQ(h, 72);
  EXPECT_EQ(v, 72);
  dialogs::Screen retina;
  retina.scaleFactor = 2;
  dialogs::headless::setMainScreen(retina);
  EXPECT_TRUE(utils.utilGetScreenDPI(h, v));
  EXPECT_EQ(h, 144);
  EXPECT_EQ(v, 144);
  // Puts the default screen back so that later tests in this process do not see the scale of 2.
  dialogs::headless::reset();
  EXPECT_FALSE(QBTUtils::isProcessRunningIn32EmulationOnWinARM64());
}

TEST(QBTUtils, OpenURLHandsTheAddressToTheOpenToolAsOneArgument) {
  Sandbox box;
  box.installProgram("/usr/bin/open", OPEN_STANDIN);
  // Space, ampersand, semicolon, quotes and $(id) would be split or expanded by a shell. The
  // recorded line must equal the address character for character, which shows that it arrived as a
  // single argument.
  const std::string url = "https://help.zarvo.example/a b?x=1&y=$(id);rm -rf \"/\"";
  QBTUtils().openURL(url);
  EXPECT_EQ(box.readFile(lumora::platform::files::kOpenedURLsFile), url + "\n");
}

TEST(QBTUtils, LogMessageKeepsEachLinesComponentAcrossThreads) {
  LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, because the loop goes on changing t while the
    // threads run.
    threads.emplace_back([t] {
      const std::string component = "component" + std::to_string(t);
      for (int i = 0; i < 200; ++i)
        logMessage(30, "Module", component.c_str(), "", "Caller", "%s line %d", component.c_str(),
                   i);
    });
  }
  // All threads must finish before the records are read; 8 threads with 200 lines each give the
  // 1600 expected.
  for (auto& thread : threads) thread.join();
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1600u);
  for (const auto& r : records) {
    EXPECT_EQ(r.message.compare(0, r.component.size(), r.component), 0) << r.message;
    EXPECT_EQ(r.text5, "Caller");
    EXPECT_EQ(r.text6, "Module");
    EXPECT_EQ(r.level, 30);
  }
}
