/*
 * Keeps the state and transition tables and moves between states on request. Running a state does
 * not advance the machine: the driver passes the result of executeCurrentState to goToNextState
 * itself. States must be added before the transitions that name them.
 */
#include "installengine/core/VXStateMachine.h"

#include <exception>

void VXStateMachine::addState(int32_t stateId, VXStateFunction function) {
  if (!function) throw std::exception();
  states_[stateId] = function;
}

void VXStateMachine::addTransition(int32_t source, int32_t target, int32_t result) {
  // Checked before the table is touched, because indexing it would already create an empty row for
  // the source.
  if (states_.count(source) == 0 || states_.count(target) == 0) throw std::exception();
  transitions_[source][result] = target;
}

int32_t VXStateMachine::getNextState(int32_t result) const {
  const auto row = transitions_.find(currentState_);
  if (row == transitions_.end()) throw std::exception();
  const auto entry = row->second.find(result);
  if (entry == row->second.end()) throw std::exception();
  return entry->second;
}

int VXStateMachine::executeCurrentState(void* context) {
  const auto state = states_.find(currentState_);
  // -1 means "no state" and is refused even if a function was registered under that number.
  if (currentState_ == -1 || state == states_.end()) throw std::exception();
  return state->second(context);
}

void VXStateMachine::goToNextState(int32_t result) { currentState_ = getNextState(result); }

void VXStateMachine::initializeMachine() {
  currentState_ = -1;
  states_.clear();
  transitions_.clear();
}
