// ditto [--noqtn] <from> <to>
//
// Copies the folder <from> into the folder <to> (made when missing): every
// file and link below <from> lands at the same relative place below <to>;
// files already there are replaced, other entries of <to> stay. Links are
// copied as links, never followed. Exit status 0 on success, 1 when any entry
// failed, 2 for a bad command line.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/pauses/Pauses.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  // The outside world's time: the caller waits for this tool, the benchmark
  // of the roads counts it apart from the product's.
  const lumora::platform::pauses::Recorded inStandIn(lumora::platform::pauses::kInStandIn);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--noqtn") args.erase(args.begin());
  if (args.size() != 2) return 2;
  const fs::path from = args[0], to = args[1];
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return 1;
  fs::create_directories(to, ec);
  if (ec) return 1;
  bool failed = false;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = to / fs::relative(it->path(), from);
    const fs::file_status status = it->symlink_status();
    std::error_code step;
    if (fs::is_directory(status)) {
      if (!fs::is_directory(fs::symlink_status(target, step))) {
        fs::remove(target, step);
        fs::create_directory(target, step);
      }
    } else {
      fs::remove(target, step);
      step.clear();
      if (fs::is_symlink(status))
        fs::copy_symlink(it->path(), target, step);
      else
        fs::copy_file(it->path(), target, step);
    }
    if (step) failed = true;
  }
  return ec || failed ? 1 : 0;
}
