// A source of free functions above the hub: it belongs to no class's unit.
#include "hub/Hub.h"
#include "hub/Worker.h"
int probe() { return 0; }
