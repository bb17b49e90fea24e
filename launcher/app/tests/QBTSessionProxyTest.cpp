/*
 * Checks what a QBTSessionProxy removes from disk when it is destroyed: its temporary folder goes
 * in every case, while an application list outside that folder stays, whichever of the tested
 * installation modes is set.
 */
#include "launcher/app/QBTSessionProxy.h"

#include <gtest/gtest.h>

#include "testing/Sandbox.h"
#include "utility/FileUtils.h"

TEST(QBTSessionProxy, TheRecordDeletesItsFolderAndOnlyAListInsideIt) {
  struct Case {
    const char* name;
    int mode;
    bool insideOwnFolder;
    bool deleted;
  };
  const Case cases[] = {
      {"online, own list", 0, true, true},
      {"online, a list the user named elsewhere stays", 0, false, false},
      {"update, a list named elsewhere stays", 3, false, false},
      {"repair, a list named elsewhere stays", 4, false, false},
      {"packages, the bundle's list stays", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumora::testing::Sandbox box;
    const std::string outside = box.writeFile("/Users/Shared/ApplicationInfo.xml", "<applications/>");
    std::string folder;
    {
      QBTSessionProxy session;
      session.init();  // no bundle dictionary here: only the folder matters
      // Copied out because the session is gone when the folder is checked below.
      folder = session.tempFolder;
      ASSERT_FALSE(folder.empty());
      std::string list = outside;
      if (c.insideOwnFolder) {
        list = folder + "/ApplicationInfo.xml";
        ASSERT_TRUE(KIVAUtils::FileUtils::CreateFileWithContentAtPath(list, "<applications/>"));
      }
      session.installationMode = c.mode;
      session.applicationXmlPath = list;
    }
    EXPECT_FALSE(KIVAUtils::FileUtils::PathExists(folder));
    // The session's own list lay in the folder, so the check above already proves its removal;
    // only the outside file needs a look.
    if (!c.insideOwnFolder) {
      EXPECT_EQ(box.exists("/Users/Shared/ApplicationInfo.xml"), !c.deleted);
    }
  }
}
