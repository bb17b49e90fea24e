// The hub owns the worker.
#include "hub/Hub.h"
#include "hub/Worker.h"
