// Property binding and the relation and property commands: bindings added
// and removed by message, changes forwarded to the other instances and
// notified through the queue, and one relation of an applet.

#include "core/PropertyBinder.h"
#include "core/tests/CommandsFixture.h"

using coretest::Commands;
using coretest::Host;
using lumora::testing::waitUntil;

namespace {

// The attributes go on the root element as given, and each property becomes one child. An empty
// list gives a root without children, and an empty string gives an empty propertyID element;
// BindingRequests uses both.
std::string bindings(const std::string& attributes, const std::vector<std::string>& properties) {
  std::string xml = "<propertyBindings " + attributes + ">";
  for (const std::string& p : properties) xml += "<propertyID>" + p + "</propertyID>";
  return xml + "</propertyBindings>";
}

// The version is fixed at 1.0. Further attributes, such as a context or a source filter, come in
// ready-made through the last parameter.
std::string target(const std::string& id, const std::string& instance, const std::string& more = "") {
  return "targetID=\"" + id + "\" targetVersion=\"1.0\" targetInstanceID=\"" + instance + "\" " + more;
}

// The data is pasted in verbatim after the propertyID, so it has to be well-formed XML itself.
std::string change(const std::string& property, const std::string& data = "") {
  return "<propertyChange><propertyID>" + property + "</propertyID>" + data + "</propertyChange>";
}

// Deliberately left open: each expectation appends the property name, the closing tags and the
// context.
const char* kPayloadHead = "<?xml version=\"1.0\"?><propertyChange><propertyID>";

}  // namespace

TEST_F(Commands, ChangesNotifyTheirBindingsThroughTheQueue) {
  ASSERT_EQ(start(false), 1);
  ASSERT_TRUE(applet("Player_BL")->load("A", "", ""));
  ASSERT_TRUE(applet("Player_BL")->load("B", "", ""));
  // Bindings for A, B, A; one filtered to another source, one to ours.
  for (const std::string& binding :
       {target("Player_BL", "A", "targetContext=\"a1\""), target("Player_BL", "B", "targetContext=\"b\""),
        target("Player_BL", "A", "targetContext=\"a2\" targetMessage=\"volumeNow\""),
        target("Player_BL", "B", "targetContext=\"never\" sourceID=\"Panel_UI\""),
        target("Player_BL", "B", "targetContext=\"ours\" sourceID=\"Player_BL\" sourceInstanceID=\"S\"")})
    ASSERT_EQ(handle(core("RegisterProperties", bindings(binding, {"volume"}))), "true");

  // S is the source instance that the "ours" binding asks for, so this change passes its filter.
  MessageObject trigger = core("PropertyChange", change("volume", "<data><level>3</level></data>"), "S");
  trigger.mainThread = false;
  EXPECT_EQ(handle(trigger), "true");
  // Five bindings are registered but four messages are due, because the one bound to Panel_UI as
  // its source must not fire.
  ASSERT_TRUE(waitUntil([&] { return received("Player_BL").size() == 4; }));
  const std::string value = "volume</propertyID><data><level>3</level></data><context>";
  std::vector<std::string> got = received("Player_BL");
  // Sorting frees the comparison from the order of arrival. The a2 entry comes last because its
  // targetMessage replaces the default name propertyChange with volumeNow.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "propertyChange,A," + std::string(kPayloadHead) + value + "a1</context></propertyChange>,direct",
                     "propertyChange,B," + std::string(kPayloadHead) + value + "b</context></propertyChange>,direct",
                     "propertyChange,B," + std::string(kPayloadHead) + value + "ours</context></propertyChange>,direct",
                     "volumeNow,A," + std::string(kPayloadHead) + value + "a2</context></propertyChange>,direct"}));

  // Unbinding A leaves B's bindings; an empty value gives propertyID and context only.
  EXPECT_EQ(handle(core("UnregisterProperties", bindings(target("Player_BL", "A"), {"volume", "unbound"}))), "true");
  EXPECT_EQ(handle(core("PropertyChange", change("volume"), "S")), "true");
  // The count includes the first round: 4 earlier messages plus one each for B's "b" and "ours"
  // bindings make 6. The unregister request named only A and its property, yet both a1 and a2 are
  // gone, and the never-bound property "unbound" did not make it fail.
  ASSERT_TRUE(waitUntil([&] { return received("Player_BL").size() == 6; }));
  got = received("Player_BL");
  // Only the second round is sorted, so the four earlier entries keep their places and the new
  // ones are found at 4 and 5.
  std::sort(got.begin() + 4, got.end());
  EXPECT_EQ(got[4], "propertyChange,B," + std::string(kPayloadHead) + "volume</propertyID><context>b</context></propertyChange>,direct");
  EXPECT_EQ(got[5], "propertyChange,B," + std::string(kPayloadHead) + "volume</propertyID><context>ours</context></propertyChange>,direct");
}

TEST_F(Commands, IdenticalBindingsNotifyTwiceWithTheTriggersThread) {
  ASSERT_EQ(start(false), 1);
  ASSERT_TRUE(applet("Player_BL")->load("A", "", ""));
  ListenerInfo listener;
  listener.propertyID = "volume";
  listener.targetType = "Applet";
  listener.targetID = "Player_BL";
  listener.targetVersion = "1.0";
  listener.targetInstanceID = "A";
  PropertyBinder* binder = PropertyBinder::GetInstance();
  ASSERT_TRUE(binder->addListenerInfo(&listener));
  // An equal listener is accepted again and not merged with the first, so one change must produce
  // two messages.
  ASSERT_TRUE(binder->addListenerInfo(&listener));
  MessageObject trigger;
  trigger.mainThread = true;
  EXPECT_TRUE(binder->notifyListeners("volume", "", "X_BL", "1.0", "", trigger));
  // The trigger asks for the main thread, so the test has to run the main loop itself while it
  // waits, for at most 20 seconds.
  ASSERT_TRUE(lumora::platform::RunLoop::main().runUntil([&] { return received("Player_BL").size() == 2; },
                                                         std::chrono::seconds(20)));
  EXPECT_EQ(received("Player_BL")[0], received("Player_BL")[1]);

  EXPECT_FALSE(binder->notifyListeners("", "", "", "", "", trigger));
  // A property without listeners counts as success; only the empty property ID above is refused.
  EXPECT_TRUE(binder->notifyListeners("nobody", "", "", "", "", trigger));
  EXPECT_FALSE(binder->addListenerInfo(nullptr));
  // Removing null reports success, whereas adding null is refused.
  EXPECT_TRUE(binder->removeListenerInfo(nullptr));
  ListenerInfo incomplete = listener;
  // Clearing the version alone is enough for both add and remove to refuse the listener.
  incomplete.targetVersion.clear();
  EXPECT_FALSE(binder->addListenerInfo(&incomplete));
  EXPECT_FALSE(binder->removeListenerInfo(&incomplete));
}

TEST_F(Commands, UnbindingOneCoreInstanceKeepsTheOthers) {
  ASSERT_EQ(start(false), 1);
  // Both bindings have the same version, instance ID and property, so the target ID is all that
  // tells them apart when one is removed.
  for (const char* id : {"Analytics_CoreExt", "CmdCntr_CoreExt"})
    ASSERT_EQ(handle(core("RegisterProperties",
                          bindings(std::string("targetID=\"") + id + "\" targetVersion=\"1.0\" targetInstanceID=\"CoreInstance\"",
                                   {"theme"}))),
              "true");
  ASSERT_EQ(handle(core("UnregisterProperties",
                        bindings("targetID=\"CmdCntr_CoreExt\" targetVersion=\"1.0\" targetInstanceID=\"CoreInstance\"",
                                 {"theme"}))),
            "true");
  MessageObject trigger = core("PropertyChange", change("theme"));
  trigger.isInterProcessMsg = true;  // no forwarding: the command centre stays quiet
  EXPECT_EQ(handle(trigger), "true");
  // Searching backwards from position 0 can match only at the start of the line, which makes this
  // a prefix test.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& line : analyticsGot())
      if (line.rfind("propertyChange|Player_BL|", 0) == 0) return true;
    return false;
  }));
  // The wait above comes first so that this check runs after the change has demonstrably reached a
  // remaining listener.
  EXPECT_TRUE(hostGot("propertyChange").empty());
}

TEST_F(Commands, BindingRequests) {
  ASSERT_EQ(start(false), 1);
  struct Case {
    const char* name;
    const char* command;
    std::string data;
    const char* reply;
  };
  const std::string full = target("Player_BL", "A");
  const std::string noInstance = "targetID=\"Player_BL\" targetVersion=\"1.0\"";
  // One usable property is enough: "volume" with an empty ID succeeds, while two empty IDs fail. A
  // missing instance ID is refused when registering but still answered with "true" when
  // unregistering.
  const Case cases[] = {
      {"SecondEmpty", "RegisterProperties", bindings(full, {"volume", ""}), "true"},
      {"LastEmptyProperty", "RegisterProperties", bindings(full, {"", ""}), "false"},
      {"NoInstance", "RegisterProperties", bindings(noInstance, {"volume"}), "false"},
      {"NoProperty", "RegisterProperties", bindings(full, {}), "false"},
      {"Unparsable", "RegisterProperties", "<propertyBindings", "false"},
      {"UnregisterNoInstance", "UnregisterProperties", bindings(noInstance, {"volume"}), "true"},
      {"UnregisterNoProperty", "UnregisterProperties", bindings(full, {}), "false"},
      {"UnregisterUnparsable", "UnregisterProperties", "<propertyBindings", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle(core(c.command, c.data)), c.reply);
  }
  // The loop does not reset the host, so the log lines its rows caused can still be looked up
  // here.
  EXPECT_TRUE(Host::get().logged("40|CoreCommandHandler|No property specified in RegisterProperties xml data"));
  EXPECT_TRUE(Host::get().logged("50|CoreCommandHandler|Could not parse xml data in UnregisterProperty command"));
}

TEST_F(Commands, PropertyChangeIsForwardedOnceUnlessItCameFromAnotherProcess) {
  ASSERT_EQ(start(false), 1);
  struct Case {
    const char* name;
    std::string data;
    bool interProcess;
    const char* reply;
    // Forwarding does not depend on the reply: the three rows with unusable data answer "false"
    // and are still forwarded once. Only the inter-process flag brings the count to 0.
    size_t forwarded;
  };
  const Case cases[] = {
      {"Plain", change("volume"), false, "true", 1},
      {"BadData", "<propertyChange>", false, "false", 1},
      {"NoPropertyID", "<propertyChange/>", false, "false", 1},
      {"EmptyPropertyID", "<propertyChange><propertyID/></propertyChange>", false, "false", 1},
      {"FromAnotherProcess", change("volume"), true, "true", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous row sent; otherwise the counts would add up from row to row.
    Host::get().reset();
    MessageObject m = core("PropertyChange", c.data);
    m.isInterProcessMsg = c.interProcess;
    EXPECT_EQ(handle(m), c.reply);
    const auto sent = hostGot("zqzk.core.AppletMessage");
    ASSERT_EQ(sent.size(), c.forwarded);
    // The inter-process row sends nothing, so there is no first element to look at.
    if (c.forwarded) {
      // The message on the bus carries the whole command as XML in its data, so it is rebuilt into
      // an object before its fields are compared.
      const MessageObject forwarded(sent[0].xmlData);
      EXPECT_EQ(sent[0].targetID, "ZDCS");
      EXPECT_EQ(forwarded.message, "PropertyChange");
      // This holds for the unclosed "<propertyChange>" too, so the data must travel as text and
      // not as nested markup.
      EXPECT_EQ(forwarded.xmlData, c.data);
      EXPECT_TRUE(forwarded.isAsync);
    }
  }
}

TEST_F(Commands, GetAppletRelation) {
  ASSERT_EQ(start(false), 1);
  // The reply is compared as one string, so the order of the elements counts; they are sorted by
  // name.
  const std::string panelOf =
      "<?xml version=\"1.0\"?><appletInfo><name>Player_BL</name><relationship>PanelOf</relationship>"
      "<relative_name>Panel_UI</relative_name><relative_order>1</relative_order><relative_type>UI</relative_type>"
      "<relative_version>1.0</relative_version><type>BL</type><version>1.0</version></appletInfo>";
  struct Case {
    const char* name;
    std::string data;
    std::string reply;
  };
  // Elements absent from the query fall back to the sender's applet, its version and PanelOf, and
  // an unparsable query falls back on all three. An element that is present but empty is taken as
  // it is, so the empty version matches nothing.
  const Case cases[] = {
      {"EmptyDataIsTheSendersPanelOf", "", panelOf},
      {"Unparsable", "<q>", panelOf},
      {"Explicit", "<q><appletID>Player_BL</appletID><appletVersion>1.0</appletVersion><appletRelation>PanelOf</appletRelation></q>",
       panelOf},
      {"MissingRelation", "<q><appletRelation>UIX</appletRelation></q>", ""},
      {"EmptyVersionIsNoDefault", "<q><appletVersion/></q>", ""},
      {"UnknownApplet", "<q><appletID>Nobody_BL</appletID></q>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A relation that is not found gives an empty reply, not "false" as the property commands do.
    EXPECT_EQ(handle(core("GetAppletRelation", c.data)), c.reply);
  }
}
