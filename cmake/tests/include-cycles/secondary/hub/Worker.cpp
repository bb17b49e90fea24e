/*
 * Running the worker takes one step, defined in WorkerSteps.cpp.
 */
#include "hub/Worker.h"
void Worker::run() { step(); }
