#pragma once
// A table-driven state machine: states are plain functions of an opaque
// context returning an int result, and a transition table maps (state, result)
// to the next state. It knows nothing of screens, locks or messages; the
// tables and the loop that drives it belong to the workflow manager.
//
// Every misuse throws a plain std::exception and leaves the tables and the
// current state as they were. No lock: built and driven on one thread.

#include <cstdint>
#include <map>

typedef int (*VXStateFunction)(void* context);

class VXStateMachine {
 public:
  VXStateMachine() = default;
  virtual ~VXStateMachine() = default;

  // Registers or replaces the function of a state; a null function throws.
  void addState(int32_t stateId, VXStateFunction function);
  // Sets the target of (source, result); throws unless both states are registered.
  void addTransition(int32_t source, int32_t target, int32_t result);
  // The target of (current state, result); throws when there is none.
  int32_t getNextState(int32_t result) const;
  int32_t getCurrentState() const { return currentState_; }
  void setCurrentState(int32_t stateId) { currentState_ = stateId; }
  // Runs the current state with the context; throws when it is -1 or unregistered.
  int executeCurrentState(void* context);
  // The current state becomes getNextState(result); unchanged when that throws.
  void goToNextState(int32_t result);
  // No state, both tables empty.
  void initializeMachine();

  // The tables as built, for whoever inspects a machine.
  const std::map<int32_t, VXStateFunction>& getStateTable() const { return states_; }
  const std::map<int32_t, std::map<int32_t, int32_t>>& getTransitionTable() const {
    return transitions_;
  }

 private:
  int32_t currentState_ = -1;
  std::map<int32_t, VXStateFunction> states_;
  std::map<int32_t, std::map<int32_t, int32_t>> transitions_;
};
