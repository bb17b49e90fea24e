/*
 * The worker reports code 1 through the sink, without including the hub.
 */
#include "hub/Worker.h"
#include "hub/HubSink.h"
void Worker::run() { hubSink().report(1); }
