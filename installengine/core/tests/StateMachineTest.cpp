/*
 * These tests drive VXStateMachine through a small table of states and transitions, and
 * WorkFlowBase through a subclass that runs a given function. In the machine a state function's
 * result is only a number: executing a state returns it, and a separate call of goToNextState()
 * looks up the pair of state and result and moves on. Unknown states and pairs must throw and
 * leave the tables alone. The workflow tests check on which thread the body runs, that a second
 * start is refused and that destruction waits for a running body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "EngineLogRecorder.h"
#include "installengine/core/VXStateMachine.h"
#include "installengine/core/WorkFlowBase.h"

namespace {

int returnsZero(void*) { return 0; }
int returnsMinusOne(void*) { return -1; }
// Returns the int that the context points to, so a test can choose the result of state 1; the
// context must not be null here.
int returnsContext(void* context) { return *static_cast<int*>(context); }

// States 1 and 2 and 3; 1 goes to 2 on 0 and to 3 on -1; 2 has no row.
void buildTable(VXStateMachine& machine) {
  // States come before transitions because addTransition throws if either end is not registered
  // yet.
  machine.initializeMachine();
  machine.addState(1, &returnsContext);
  machine.addState(2, &returnsZero);
  machine.addState(3, &returnsMinusOne);
  machine.addTransition(1, 2, 0);
  machine.addTransition(1, 3, -1);
}

TEST(VXStateMachine, MisuseThrowsAndLeavesTheMachineAsItWas) {
  struct Case {
    const char* what;
    std::function<void(VXStateMachine&)> misuse;
  };
  const Case cases[] = {
      {"transition to an unregistered state", [](VXStateMachine& m) { m.addTransition(1, 6, -1); }},
      {"transition from an unregistered state", [](VXStateMachine& m) { m.addTransition(6, 1, 0); }},
      {"null state function", [](VXStateMachine& m) { m.addState(1, nullptr); }},
      {"result without a transition", [](VXStateMachine& m) { m.goToNextState(7); }},
      {"state without any row",
       [](VXStateMachine& m) {
         // State 2 is registered but has no outgoing row. The state goes back to 1 before the
         // exception is passed on, so the checks shared by all cases below still hold.
         m.setCurrentState(2);
         try {
           m.goToNextState(0);
         } catch (...) {
           m.setCurrentState(1);
           throw;
         }
       }},
      {"executing an unregistered state",
       [](VXStateMachine& m) {
         m.setCurrentState(9);
         try {
           int result = 0;
           m.executeCurrentState(&result);
         } catch (...) {
           m.setCurrentState(1);
           throw;
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VXStateMachine machine;
    buildTable(machine);
    machine.setCurrentState(1);
    EXPECT_THROW(c.misuse(machine), std::exception);
    // The tables and the state are unchanged: 1 still leads to 2 on 0 and 3 on -1.
    EXPECT_EQ(machine.getCurrentState(), 1);
    EXPECT_EQ(machine.getNextState(0), 2);
    EXPECT_EQ(machine.getNextState(-1), 3);
    // Result 6 has no row for state 1, and merely asking for it must throw as well.
    EXPECT_THROW(machine.getNextState(6), std::exception);
    int result = 0;
    EXPECT_EQ(machine.executeCurrentState(&result), 0);
  }
}

TEST(VXStateMachine, RunsStatesAndFollowsTransitions) {
  VXStateMachine machine;
  EXPECT_EQ(machine.getCurrentState(), -1);
  buildTable(machine);
  // A later registration of a pair replaces the target.
  machine.addTransition(1, 3, 0);
  machine.setCurrentState(1);
  // Executing does not consult the transitions: 12345 has no row and still comes back as the plain
  // result.
  for (int result : {0, -1, 12345}) {
    int context = result;
    EXPECT_EQ(machine.executeCurrentState(&context), result);
  }
  // The pair of state 1 and result 0 now leads to 3, not to 2 as buildTable set it.
  machine.goToNextState(0);
  EXPECT_EQ(machine.getCurrentState(), 3);
  int unused = 0;
  EXPECT_EQ(machine.executeCurrentState(&unused), -1);
  // A replaced state function is the one that runs.
  machine.addState(3, &returnsZero);
  EXPECT_EQ(machine.executeCurrentState(&unused), 0);

  machine.initializeMachine();
  EXPECT_EQ(machine.getCurrentState(), -1);
  EXPECT_THROW(machine.executeCurrentState(&unused), std::exception);
  // Setting a state that is no longer registered is accepted; only executing it or asking for its
  // successor throws.
  machine.setCurrentState(1);
  EXPECT_THROW(machine.executeCurrentState(&unused), std::exception);
  EXPECT_THROW(machine.getNextState(0), std::exception);
}

class BodyWorkflow : public WorkFlowBase {
 public:
  explicit BodyWorkflow(std::function<void()> body) : WorkFlowBase(nullptr), body_(std::move(body)) {}
  // The join has to happen in this class, because body_ is destroyed before the base class
  // destructor runs and the thread may still be using it.
  ~BodyWorkflow() override { joinWorkflow(); }
  void runWorkFlowThread() override { body_(); }

 private:
  std::function<void()> body_;
};

TEST(WorkFlowBase, RunsItsBodyOnTheCallerOrItsOwnThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ranOn;
  {
    BodyWorkflow inPlace([&] { ranOn = std::this_thread::get_id(); });
    inPlace.startWorkflow(false);
    EXPECT_EQ(ranOn, caller);
  }

  // Both flags are declared before the workflow, so they outlive its thread. ranOn is a plain
  // variable and is read only after the join.
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  {
    BodyWorkflow threaded([&] {
      ranOn = std::this_thread::get_id();
      // The deadline bounds the wait, so an early return from a failed ASSERT cannot leave the
      // destructor joining forever.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      finished = true;
    });
    threaded.startWorkflow(true);  // returns while the body still waits
    EXPECT_FALSE(finished);
    {
      EngineLogRecorder log;
      EXPECT_THROW(threaded.startWorkflow(true), std::exception);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].level, 40);
      EXPECT_EQ(log.lines()[0].tag, "WorkflowBase");
      // Only the start of the text is compared, because the rest varies with the thread; rfind
      // with position 0 tests for a prefix.
      EXPECT_EQ(log.lines()[0].text.rfind("StartWorkflow: thread (", 0), 0u);
    }
    release = true;
  }  // the destructor waits for the body
  EXPECT_TRUE(finished);
  EXPECT_NE(ranOn, caller);

  // Never started: destroying does not block.
  BodyWorkflow idle([] {});
}

}  // namespace
