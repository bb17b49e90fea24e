// Asks the platform; a comment may name "/proc/self/status".
#include "platform/processes/Processes.h"
bool traced() { return selfIsTraced(); }
