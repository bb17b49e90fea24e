#pragma once
// The desktop app's side of the plug-in agent's protocol: while it runs it
// holds the end points "KQZK" (itself), "QZH_TSK" (its plug-in service) and
// "ZDCS" (its deep links). The plug-in service answers plug-in requests by
// working on the plug-in installer library's store; a launch with a
// plug-in command line does the same and answers the end point of
// --sourceId. See PLUGIN-SERVICE.md beside this file.

namespace lumora::standins::desktopapp {

// Serves when started with a plug-in or deep-link command line, or when the
// scenario asks for it; returns the exit status (0 at once otherwise).
int runPluginService(int argc, char** argv);

}  // namespace lumora::standins::desktopapp
