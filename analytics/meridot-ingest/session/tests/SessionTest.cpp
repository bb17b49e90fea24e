#include "analytics/meridot-ingest/session/Session.h"

#include <gtest/gtest.h>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/tests/MeridotErrorOf.h"
#include "testing/meridot/FakeHost.h"

namespace meridot {
namespace {

using lumora::testing::FakeHost;

// One process per case (ctest): the session lives until the process ends.
TEST(Session, TheTransferEngineIsMadeOnceOnTheHostsSession) {
  testing::InstalledLogger logged;
  FakeHost::uninstall();
  EXPECT_EQ(testing::meridotErrorOf([] { Session::getInstance().getTransferEngine(); }), 7);
  FakeHost host;
  host.install();  // a callback set later lets the next attempt make the engine
  auto engine = Session::getInstance().getTransferEngine();
  EXPECT_EQ(Session::getInstance().getTransferEngine(), engine);
  EXPECT_EQ(&Session::getInstance(), &Session::getInstance());
  EXPECT_EQ(host.sessionsCreated(), 1);
  // A refused request reaches the session's handler, which takes it quietly.
  FakeHost::Answer refuse;
  refuse.sendResult = meridot_http_error_invalid_input;
  host.setAnswer(refuse);
  uint64_t id = 0;
  EXPECT_EQ(engine->sendRequest(http::Method::GET, "u", nullptr, &id).value(), 2);
}

}  // namespace
}  // namespace meridot
