/*
 * Checks how the attributes of an Application element decide whether a process may run beside
 * others, whether it is the service instance, and whether it holds a lock. The first test feeds a
 * table of XML inputs to a fresh object each time. The second follows one lock from holder to
 * holder, where finalize is what frees it.
 */
#include "core/HostProcessInfo.h"

#include <gtest/gtest.h>

#include "testing/Sandbox.h"

TEST(HostProcessInfo, AttributesDecideInstanceModeAndServiceRole) {
  lumora::testing::Sandbox sandbox;
  struct {
    const char* xml;
    int32_t result;
    bool multiple, service, locked;
  } cases[] = {
      {"<Application ApplicationID=\"a\"/>", 1, true, true, false},
      {"<Application ApplicationID=\"a\" AllowMultipleInstances=\"1\"/>", 1, true, true, false},
      {"<Application ApplicationID=\"a\" AllowMultipleInstances=\"false\"/>", 1, true, true, false},
      {"<Application ApplicationID=\"a\" IsServiceInstance=\"false\"/>", 1, true, true, false},
      {"<Application ApplicationID=\"a\" IsServiceInstance=\"0\"/>", 1, true, false, false},
      {"<Application AllowMultipleInstances=\"0\"/>", 0, false, true, false},
      {"<Application ApplicationID=\"b\" AllowMultipleInstances=\"0\"/>", 1, false, true, true},
      {"<Application", 0, true, false, false},
  };
  // In these rows "0" switches an attribute off, while "false" leaves it on. Without an
  // ApplicationID the result is 0, yet AllowMultipleInstances is still read.
  for (const auto& c : cases) {
    HostProcessInfo info;
    EXPECT_EQ(info.processHostPrerequisites(c.xml), c.result) << c.xml;
    EXPECT_EQ(info.isMultipleInstancesAllowed(), c.multiple) << c.xml;
    EXPECT_EQ(info.isServiceInstanceProcess(), c.service) << c.xml;
    // Lock and notification handler come as a pair, and only for row "b", which has both an ID and
    // AllowMultipleInstances="0".
    EXPECT_EQ(info.getInstanceLock() != nullptr, c.locked) << c.xml;
    EXPECT_EQ(info.getNotificationHandler() != nullptr, c.locked) << c.xml;
    EXPECT_TRUE(info.sendMessageToPreviousInstance("<command/>"));
    EXPECT_TRUE(info.finalize());
  }
  EXPECT_EQ(HostProcessInfo().processHostPrerequisites(nullptr), 0);
}

TEST(HostProcessInfo, SecondHolderIsRefusedUntilTheFirstFinalizes) {
  lumora::testing::Sandbox sandbox;
  const char* xml = "<Application ApplicationID=\"lumora.one\" AllowMultipleInstances=\"0\"/>";
  auto first = std::make_unique<HostProcessInfo>();
  ASSERT_EQ(first->processHostPrerequisites(xml), 1);
  EXPECT_TRUE(sandbox.exists("/Users/" + sandbox.consoleUser() +
                             "/Library/Application Support/.lumora.one_Lock"))
      << "the key file";
  EXPECT_EQ(first->getNotificationHandler()->getNotificationName(), "NOTIFICATIONTITLE_lumora.one");
  EXPECT_EQ(first->getNotificationHandler()->getNotificationObj(), "NOTIFICATIONOBJ_lumora.one");
  HostProcessInfo second;
  EXPECT_EQ(second.processHostPrerequisites(xml), -10);
  first->finalize();
  // The first object still exists here, so finalize alone must have released the lock.
  HostProcessInfo third;
  EXPECT_EQ(third.processHostPrerequisites(xml), 1);
}
