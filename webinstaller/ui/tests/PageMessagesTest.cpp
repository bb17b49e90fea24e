// The messages the program sends to the page: the button sets and the
// quit-feedback options as data, the screens that record themselves, the
// status screens, plain and JSON data texts and the install-complete
// widget's locales.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/StringUtils.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace {

using webinstaller::testing::PageMessage;
using webinstaller::testing::WorkflowTest;
using W = webinstaller::WorkflowManager;

// Adds nothing to the fixture, whose mediator records each message by name and data instead of
// needing a real page.
class Page : public WorkflowTest {};

// Compares whole texts, so a member added to or missing from a set fails as well as a wrong value.
TEST_F(Page, ButtonSetsAsData) {
  // Only sets 3 and 5 lead to an address, and these are the keys they look it up by.
  mediator->urls["systemRequirements"] = "https://help.example.test/sysreq";
  mediator->urls["download.installer"] = "https://help.example.test/download";
  // The members stand in alphabetical order, and `showQuitConfirm` is the text "true" or "false",
  // not a JSON boolean. Sets 6, 0 and 99 have an action but no label for the second button. The
  // unknown number 99 gives the same as 0: quitting is all that is offered.
  const std::pair<int32_t, const char*> sets[] = {
      {1, R"({"primaryButtonActionStr":"onConfirm","primaryButtonStr":"retry","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"true"})"},
      {2, R"({"primaryButtonActionStr":"onConfirm","primaryButtonStr":"continue","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"true"})"},
      {3, R"({"confirmActionAnalyticsDesc":"systemRequirements","confirmActionUrl":"https://help.example.test/sysreq","primaryButtonActionStr":"onConfirm","primaryButtonStr":"systemReq","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"false"})"},
      {4, R"({"confirmActionAnalyticsDesc":"installLumora","primaryButtonActionStr":"onQuit","primaryButtonStr":"quitInstallation","secondaryButtonActionStr":"onConfirm","secondaryButtonStr":"installLumora","showQuitConfirm":"false"})"},
      {5, R"({"confirmActionAnalyticsDesc":"download-installer","confirmActionUrl":"https://help.example.test/download","primaryButtonActionStr":"onConfirm","primaryButtonStr":"download","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"false"})"},
      {6, R"({"primaryButtonActionStr":"onConfirm","primaryButtonStr":"continue","secondaryButtonActionStr":"onQuit","showQuitConfirm":"true"})"},
      {7, R"({"primaryButtonActionStr":"onConfirm","primaryButtonStr":"continueInstall","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quit","showQuitConfirm":"false"})"},
      {0, R"({"primaryButtonActionStr":"onQuit","primaryButtonStr":"quitInstallation","secondaryButtonActionStr":"onQuit","showQuitConfirm":"false"})"},
      {99, R"({"primaryButtonActionStr":"onQuit","primaryButtonStr":"quitInstallation","secondaryButtonActionStr":"onQuit","showQuitConfirm":"false"})"},
  };
  // The compact JSON ends with a line break, which the table leaves out.
  for (const auto& [set, json] : sets)
    EXPECT_EQ(webinstaller::compactJson(mediator->getButtonsData(set)), std::string(json) + "\n")
        << set;
  // Without a translation (the elevated child has none) the address is absent.
  mediator->urls.clear();
  // The member has to be missing altogether; an empty address in its place would fail.
  EXPECT_FALSE(mediator->getButtonsData(3).isMember("confirmActionUrl"));
}

// The lists are compared in order, so moving an option fails just as removing one does.
TEST_F(Page, QuitFeedbackOptionsByScreen) {
  using Options = std::vector<std::string>;
  // The options for screens after the start, and also for a number that is no known screen, such
  // as 40 below.
  const Options stuck = {"InstallerStuck", "TakingTooLong", "ChangedMind", "SomethingElse"};
  const Options early = {"InstallerStuck", "TakingTooLong", "InstallDifferentApp", "ChangedMind",
                         "SomethingElse"};
  const Options signIn = {"NoZarvoID", "CantRememberZarvoID", "InstallDifferentApp", "ChangedMind",
                          "SomethingElse"};
  // The two flags change the options on the welcome screen alone. With both set, the Pavo screen
  // still gives the sign-in list without "DontKnowAdmin", and the main screen still gives `stuck`.
  struct Case {
    int32_t screen;
    bool sso;
    bool elevation;
    Options options;
  } cases[] = {
      {W::WELCOME_SCREEN, true, true,
       {"NoZarvoID", "CantRememberZarvoID", "DontKnowAdmin", "InstallDifferentApp", "SomethingElse"}},
      {W::WELCOME_SCREEN, true, false, signIn},
      {W::WELCOME_SCREEN, false, true,
       {"DontKnowAdmin", "NoPermissions", "InstallDifferentApp", "ChangedMind", "SomethingElse"}},
      {W::WELCOME_SCREEN, false, false, {"InstallDifferentApp", "ChangedMind", "SomethingElse"}},
      {W::PAVO_SCREEN, true, true, signIn},
      {W::GDPR_SCREEN, false, false, {"NoDataCollected", "ChangedMind", "SomethingElse"}},
      {W::SPINNER_AFTER_PAVO_TYPE3, false, false, stuck},
      {W::SPINNER_AFTER_PAVO_SCREEN, false, false, stuck},
      {W::SPINNER_AFTER_WEBSSO_POLLING_SCREEN, false, false, stuck},
      {W::MAIN_SCREEN, true, true, stuck},
      {W::LAUNCH_SCREEN, false, false, stuck},
      {40, false, false, stuck},
      {W::NO_SCREEN, false, false, early},
      {W::SPINNER_BEFORE_WELCOME_SCREEN, false, false, early},
      {W::SPINNER_BETWEEN_WELCOME_PAVO, false, false, early},
      {W::SPINNER_BEFORE_PAVO_TYPE3, false, false, early},
      {W::SPINNER_BEFORE_WEBSSO_POLLING_SCREEN, false, false, early},
  };
  // The screen and both flags are set for each case, so no case depends on the one before it.
  for (const Case& c : cases) {
    workflow->setCurrentScreen(c.screen);
    mediator->showSSOInfo = c.sso;
    mediator->showElevationInfo = c.elevation;
    EXPECT_EQ(mediator->getFeedbackOptions(), c.options) << c.screen << c.sso << c.elevation;
  }
  // The confirmation carries them with the log-collection offer of 715.
  workflow->setCurrentScreen(W::GDPR_SCREEN);
  // The screen is set again first, because the loop ended on another one and the options follow
  // the current screen. In the expected data `isMessageFromNative` is a text, while the members of
  // `lwtData` are JSON booleans.
  mediator->showQuitConfirmation();
  EXPECT_EQ(mediator->lastData("showQuitConfirmation"),
            R"({"feedbackOptions":["NoDataCollected","ChangedMind","SomethingElse"],"isMessageFromNative":"true","lwtData":{"enableLwt":false,"lwtConsentPrechecked":true},"showQuitConfirmationFeedback":true})"
            "\n");
}

// Calls the senders in a fixed order, checks what each leaves in the record right away, and
// compares all the messages in one list at the end. A new call here needs its entry at the same
// place in that list.
TEST_F(Page, ScreensAndPlainMessages) {
  // Only the second argument is false, and only the SSO flag comes out false. The mediator keeps
  // both flags, which the quit-feedback options read later.
  mediator->showWelcomeScreen(true, false, true);
  EXPECT_EQ(record().screen, W::WELCOME_SCREEN);
  EXPECT_TRUE(mediator->showElevationInfo);
  EXPECT_FALSE(mediator->showSSOInfo);
  mediator->showMainScreen();
  EXPECT_EQ(record().screen, W::MAIN_SCREEN);
  mediator->showLaunchingScreen();
  EXPECT_EQ(record().screen, W::LAUNCH_SCREEN);
  // 3 shows quitting, 2 resume and 1 reconnect. 0 and the unknown 7 both show the spinner, hence
  // the two equal entries in the list below.
  for (int32_t status : {3, 2, 1, 0, 7}) mediator->showStatusScreen(status);
  mediator->updateZQZProgress(42);
  // A negative number goes out as it is, without being cut to 0.
  mediator->updateZQZInstallWeightage(-3);
  mediator->updateZDSInitProgress();
  mediator->showGDPRScreen(false);
  // Must come before the update, which sends the address held at that moment.
  context->userProfile->email = "user@example.test";
  mediator->updateUserProfile();
  // Besides sending the message, this sets the action to wait, which holds until the page answers.
  EXPECT_TRUE(mediator->showProxyAlert());
  EXPECT_EQ(record().uiAction, W::UI_ACTION_WAIT);

  std::vector<std::pair<std::string, std::string>> sent;
  for (const PageMessage& m : mediator->messages()) sent.emplace_back(m.name, m.data);
  // JSON data ends with a line break, while plain texts such as "42" and empty data do not.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"showWelcomeScreen",
       "{\"showElevationInfo\":true,\"showLoginItemInfo\":true,\"showSSOInfo\":false}\n"},
      {"showMainScreen", ""},
      {"showLaunchingScreen", ""},
      {"showQuittingScreen", ""},
      {"showResumeScreen", ""},
      {"showReconnectScreen", ""},
      {"showSpinnerScreen", ""},
      {"showSpinnerScreen", ""},
      {"updateZQZProgress", "42"},
      {"updateZQZInstallWeightage", "-3"},
      {"updateZdsInitProgress", ""},
      {"showGDPRScreen", "{\"showPIINotice\":false}\n"},
      {"updateUserProfile", "{\"email\":\"user@example.test\"}\n"},
      {"showProxyAlert", ""},
  };
  EXPECT_EQ(sent, expected);
}

// The comparison is exact: "zh_TW" is skipped, but "zh_tw" is not.
TEST_F(Page, InstallCompleteWidgetSkipsTwoLocalesOnly) {
  const std::pair<const char*, bool> locales[] = {
      {"zh_CN", false}, {"zh_TW", false}, {"zh_HK", true}, {"en_US", true}, {"zh_tw", true}};
  for (const auto& [locale, shown] : locales) {
    // Without this, the message from the locale before would still be in the list and hide a
    // wrongly skipped or shown widget.
    mediator->clear();
    context->locale = locale;
    mediator->showInstallCompleteWidget("{\"a\":1}");
    EXPECT_EQ(mediator->names(), shown ? std::vector<std::string>{"showInstallComplete"}
                                       : std::vector<std::string>{})
        << locale;
    // The data arrives unchanged and without a line break at its end, as it is passed on as text
    // and not written out anew as JSON.
    if (shown) {
      EXPECT_EQ(mediator->lastData("showInstallComplete"), "{\"a\":1}");
    }
  }
}

// Both dialogs reach the page as "showErrorAlert"; the confirmation is told apart by its
// `dialogType`.
TEST_F(Page, IncompatibilityAndConfirmationDialogs) {
  // Button set 3 comes without its address here, because this test gives the mediator no
  // addresses.
  mediator->showIncompatibilityAlert("qzi.error.product.updateRequired",
                                     "qzi.error.product.updateRequired.title", "21", 3, {});
  EXPECT_EQ(mediator->lastData("showErrorAlert"),
            R"({"buttonsData":{"confirmActionAnalyticsDesc":"systemRequirements","primaryButtonActionStr":"onConfirm","primaryButtonStr":"systemReq","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"false"},"errorCode":"21","errorTitle":"qzi.error.product.updateRequired.title","errorType":"qzi.error.product.updateRequired","lwtData":{"enableLwt":false,"lwtConsentPrechecked":true},"showIncompatibilityDetails":"true"})"
            "\n");
  // The translated-version confirmation reads K703 and offers to go on.
  workflow->showConfirmationAlert("qzi.error.install.translated.version.macarm64",
                                  "qzi.error.install.translated.version.title", "703", 3, "",
                                  webinstaller::BUTTONS_CONTINUE);
  // The code passed in was "703"; the letter is put in front for the record. The confirmation's
  // own data has no error code, so the record is the place to check it.
  EXPECT_EQ(std::string(record().shownErrorCode), "K703");
  EXPECT_EQ(mediator->lastData("showErrorAlert"),
            R"({"buttonsData":{"primaryButtonActionStr":"onConfirm","primaryButtonStr":"continue","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"true"},"dialogType":"confirmation","errorParam":"","errorTitle":"qzi.error.install.translated.version.title","errorType":"qzi.error.install.translated.version.macarm64","lwtData":{"enableLwt":false,"lwtConsentPrechecked":true}})"
            "\n");
  // Silent and stub runs show neither.
  mediator->clear();
  context->stubMode = true;
  workflow->showConfirmationAlert("m", "t", "703", 3, "", 2);
  workflow->showInformationAlert("m", "t", 7);
  workflow->showCompatibilityErrorAlert("21", {"d"});
  EXPECT_TRUE(mediator->messages().empty());
}

// Each browser must give exactly one service event and one analytics event, both under the same
// name.
TEST_F(Page, SignInBrowserEventsCarryTheBrowserAsConfigured) {
  // No `open` tool in this sandbox: a known browser fails and falls back.
  using Params = webinstaller::InterfaceLayer::EventParams;
  // The second pair holds the name shared by both events and the analytics event's value. "Chrome"
  // is known but cannot be started, "Netscape" is not known at all, and each has its own name and
  // value.
  const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
      {"Chrome", {"qbt-webSSO-openBrowser-fallback", "system-browser"}},
      {"Netscape", {"qbt-webSSO-openBrowser-unidentified", "default-system-browser"}},
  };
  for (const auto& [browser, expected] : cases) {
    // Both lists keep growing during a test, so they are emptied for each browser; otherwise the
    // counts of 1 below would fail on the second.
    parts.serviceEvents.clear();
    parts.events.clear();
    webinstaller::WebSSOBrowserInfo info;
    info.browser = browser;
    // The key is in lower case, while the events must report the name as configured, "Chrome" and
    // not "chrome".
    info.browserKey = KIVAUtils::StringUtils::ToLower(browser);
    // True even though the configured browser was not used: the fallback counts as success.
    EXPECT_TRUE(webinstaller::openUrlInExternalBrowser(info, "https://sso.example.test/"));
    // The counts are asserted because the lines after them read the first entry, which must exist.
    ASSERT_EQ(parts.serviceEvents.size(), 1u);
    EXPECT_EQ(parts.serviceEvents[0].first, expected.first);
    // The outer parentheses are needed: the macro would otherwise take the comma inside the braces
    // as the start of another argument.
    EXPECT_EQ(parts.serviceEvents[0].second, (Params{{"webSSOBrowser", browser}}));
    ASSERT_EQ(parts.events.size(), 1u);
    const auto& event = parts.events[0];
    EXPECT_EQ(event.contextGuid, expected.first);
    EXPECT_EQ(event.subcategory, "SSO");
    EXPECT_EQ(event.type, "render");
    // The same for both browsers; only the value tells the fallback from the unknown browser.
    EXPECT_EQ(event.subtype, "system-browser");
    EXPECT_EQ(event.value, expected.second);
    EXPECT_EQ(event.extra, (Params{{"consumer.name", browser}}));
  }
}

}  // namespace
