#pragma once
// The futures library: tasks, futures, executors and serial queues.
#include "analytics/tenra/Executors.h"
#include "analytics/tenra/Future.h"
#include "analytics/tenra/SerialQueue.h"
#include "analytics/tenra/Task.h"
