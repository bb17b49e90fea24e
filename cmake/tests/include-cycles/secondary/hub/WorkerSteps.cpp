// The worker's steps, in a source of their own, reach back up to the hub.
#include "hub/Hub.h"
#include "hub/Worker.h"
void Worker::step() { Hub::instance().report(3); }
