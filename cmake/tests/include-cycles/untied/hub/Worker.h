/*
 * Declares the worker without naming either the hub or the sink.
 */
#pragma once
class Worker {
 public:
  void run();
};
