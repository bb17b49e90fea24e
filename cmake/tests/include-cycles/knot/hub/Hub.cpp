// The hub owns the worker and the relay.
#include "hub/Hub.h"
#include "hub/Relay.h"
#include "hub/Worker.h"
