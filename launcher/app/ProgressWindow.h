#pragma once
// The window run of the launcher: the progress window owns the main thread,
// starts the workflow's worker thread once it has loaded, and ends the
// process when the application terminates. Returns the exit code.
int runProgressWindow(int argc, char** argv);
