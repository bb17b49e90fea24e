/*
 * Test code that opens the process status file itself.
 */
#include <fstream>
bool probe() { std::ifstream status("/proc/self/status"); return status.good(); }
