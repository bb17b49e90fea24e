/*
 * Feeds product XML to ProductInfo, as text or from a file in a Sandbox, and compares the getters
 * and the captured log with expected values. A table covers present, absent and empty elements.
 * Further tests cover input that cannot be read and the service host taken from a settings file.
 * The flag after the source tells initialize whether it got a path (true) or the XML itself
 * (false).
 */
#include "launcher/utilities/ProductInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/utilities/LauncherSettings.h"
#include "platform/plist/Plist.h"
#include "testing/LogCapture.h"
#include "testing/Sandbox.h"

using lumora::testing::LogCapture;
using lumora::testing::Sandbox;

namespace {
// The expected fallback address, spelled out here instead of taken from ProductInfo, so a change
// to the built-in default shows up as a failure.
const char* const kDefaultURL =
    "https://fqc-api.zarvo.example/zarvo-fqc-external/core/v1/applications";
}  // namespace

TEST(ProductInfo, PresenceRulesOfTheElements) {
  struct Case {
    const char* name;
    std::string body;
    std::string serviceUrl, manifestUrl, qrp, version, actionList, appletId, appletVersion, locale;
    bool hasQrp;
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
  };
  // The rows separate an absent element from an empty one. An empty QRPCode counts as present and
  // logs nothing, while an empty packageserviceurl falls back to the default and is logged like a
  // missing one. The first row has both an actionList and an appletID and expects the applet
  // getters to stay empty; the second has no actionList, and there the applet values are read.
  const Case cases[] = {
      {"product",
       "<packageserviceurl>https://svc.example/apps</packageserviceurl><zorurl>https://m.example/"
       "</zorurl><QRPCode>QRP1</QRPCode><productVersion>1.2</productVersion><actionList>AL</"
       "actionList><appletID>APP</appletID><locale>de_DE</locale><product_name>P</product_name>",
       "https://svc.example/apps", "https://m.example/", "QRP1", "1.2", "AL", "", "", "de_DE", true,
       {},
       {"Package service url not specified", "Applet ID not specified"}},
      {"no service url, applet",
       "<appletID>APP</appletID><appletVersion>3</appletVersion>", kDefaultURL, "", "", "", "",
       "APP", "3", "", false,
       {"Package service url not specified in the product information file",
        "Application manifest Url not specified in the product information file",
        "Product Qrp Code not specified in the product information file",
        "Product locale not specified in the product information file",
        "Product name not specified in the product information file"},
       {"Product version not specified", "actionListId not specified"}},
      {"empty service url and empty QRP code",
       "<packageserviceurl/><QRPCode></QRPCode><zorurl/><locale/>", kDefaultURL, "", "", "", "",
       "", "", "", true,
       {"Package service url not specified in the product information file",
        "Product version not specified in the product information file",
        "actionListId not specified in the product information file"},
       {"Application manifest Url not specified", "Product Qrp Code not specified",
        "Applet ID not specified", "Product locale not specified"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    LogCapture log;
    ProductInfo info;
    ASSERT_TRUE(info.initialize("<any><product_info>" + c.body + "</product_info></any>", false));
    EXPECT_EQ(info.getPackageServiceUrl(), c.serviceUrl);
    EXPECT_EQ(info.getApplicationManifestUrl(), c.manifestUrl);
    EXPECT_EQ(info.getQrpCode(), c.qrp);
    // Asked separately because getQrpCode gives "" both for an absent element and for an empty
    // one; only hasQrpCode tells them apart.
    EXPECT_EQ(info.hasQrpCode(), c.hasQrp);
    EXPECT_EQ(info.getProductVersion(), c.version);
    EXPECT_EQ(info.getActionListId(), c.actionList);
    EXPECT_EQ(info.getAppletID(), c.appletId);
    EXPECT_EQ(info.getAppletVersion(), c.appletVersion);
    EXPECT_EQ(info.getLocale(), c.locale);
    // Exactly one record is expected per missing element, so a message logged twice fails too.
    for (const auto& text : c.logged) EXPECT_EQ(log.count(text), 1u) << text;
    for (const auto& text : c.notLogged) EXPECT_FALSE(log.contains(text)) << text;
    // Compares text, not pointers, since serviceUrl is a std::string. It picks the rows where the
    // fallback was used, and only those have this record whose level can be checked.
    if (c.serviceUrl == kDefaultURL) {
      EXPECT_EQ(log.levelOf("Package service url not specified"), 40);
    }
  }
}

TEST(ProductInfo, TextThatIsNoXMLKeepsTheFieldsAndLogsFatal) {
  Sandbox box;
  const std::string path =
      box.writeFile("/Users/Shared/productInfo.xml",
                    "<product_info><QRPCode>KEEP</QRPCode><packageserviceurl>https://a/"
                    "</packageserviceurl></product_info>");
  ProductInfo info;
  ASSERT_TRUE(info.initialize(path, true));
  // Starts after the successful read, so the count of two below belongs to the two failing calls:
  // one for the unclosed XML and one for the missing file.
  LogCapture log;
  EXPECT_FALSE(info.initialize("<product_info><QRPCode>NEW", false));
  EXPECT_FALSE(info.initialize(path + ".missing", true));
  // A failed initialize must leave the earlier values alone. NEW appears in the broken text before
  // the point where parsing fails, so finding KEEP shows that nothing was taken over halfway.
  EXPECT_EQ(info.getQrpCode(), "KEEP");
  EXPECT_EQ(info.getPackageServiceUrl(), "https://a/");
  EXPECT_EQ(log.count("Could not initialize the product information file"), 2u);
  EXPECT_EQ(log.levelOf("Could not initialize the product information file"), 60);
  // A fresh object starts empty, so KEEP belongs to the one instance and is not shared.
  EXPECT_EQ(ProductInfo().getQrpCode(), "");
}

TEST(ProductInfo, TheDefaultServiceHostIsASetting) {
  Sandbox box;
  // Has to run before the settings file is saved, while the sandbox holds no host setting. The
  // later lookup must then see the new host, so the address cannot be fixed at its first use.
  EXPECT_EQ(ProductInfo::defaultPackageServiceUrl(), kDefaultURL);
  lumora::platform::Plist settings;
  settings.setString(launcher::kPackageServiceHostKey, "127.0.0.1:8443");
  ASSERT_TRUE(settings.save(box.path(launcher::kLauncherHostsPlist)));
  ProductInfo info;
  // With no service url in the XML, the default applies. The setting replaces just the host and
  // port; the scheme and path stay the same.
  ASSERT_TRUE(info.initialize("<product_info/>", false));
  EXPECT_EQ(info.getPackageServiceUrl(),
            "https://127.0.0.1:8443/zarvo-fqc-external/core/v1/applications");
}
