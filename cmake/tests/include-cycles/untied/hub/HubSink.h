#pragma once
// All the worker takes of the hub.
class HubSink {
 public:
  virtual void report(int code) = 0;
};
HubSink& hubSink();
