// The hub owns the worker and hands it the sink it needs.
#include "hub/Hub.h"
#include "hub/Worker.h"
