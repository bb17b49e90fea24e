#pragma once
// A demo's machine kept up for runs by hand: a process of its own (a
// session of its own, its output in <folder>/server.log, its pid in
// <folder>/server.pid) lays the machine, says when it is ready, and keeps
// its services up until SIGTERM or SIGINT, when it takes the machine down
// (or by itself after two hours, should the stop be forgotten).

#include <functional>
#include <string>

namespace demo {

// Starts the server in `folder` (which must exist): `lay` makes the machine
// in the server's process (false: it could not, said on the log), `takeDown`
// ends what it started (false: something stayed). Returns 0 once the
// machine is ready, 1 when it could not be made.
int serveInBackground(const std::string& folder, const std::function<bool()>& lay,
                      const std::function<bool()>& takeDown);

// Stops the server of `folder` and waits for its end (60 s at most): 0 once
// it ended having taken everything down, 1 otherwise (or when none ran).
int stopServing(const std::string& folder);

// `text` in single quotes for a POSIX shell.
std::string shellQuoted(const std::string& text);

}  // namespace demo
