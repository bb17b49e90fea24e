/*
 * App code that opens the process status file itself.
 */
#include <fstream>
bool traced() { std::ifstream status("/proc/self/status"); return status.good(); }
