// The worker reaches back up to the hub for one call.
#include "hub/Worker.h"
#include "hub/Hub.h"
void Worker::run() { Hub::instance().report(1); }
