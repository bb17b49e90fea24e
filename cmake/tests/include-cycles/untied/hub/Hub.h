/*
 * The hub implements the sink through which the worker reports.
 */
#pragma once
#include "hub/HubSink.h"
class Hub : public HubSink {
 public:
  void report(int code) override;
};
