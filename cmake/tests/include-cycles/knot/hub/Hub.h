/*
 * Declares a hub reached through a static accessor, taking reported codes.
 */
#pragma once
class Hub {
 public:
  static Hub& instance();
  void report(int code);
};
