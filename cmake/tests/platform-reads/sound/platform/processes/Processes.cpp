/*
 * The platform's function opens the status file on the app's behalf.
 */
#include <fstream>
bool selfIsTraced() { std::ifstream status("/proc/self/status"); return status.good(); }
