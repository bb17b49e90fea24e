/*
 * Declares the relay without naming the hub its source calls.
 */
#pragma once
class Relay {
 public:
  void pass();
};
