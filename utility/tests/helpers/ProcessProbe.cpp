// The process tests' child program.
//   probe report <file> [args...]   writes its ids, groups and arguments to <file>
//   probe sleep <seconds>           sleeps
//   probe exit <code>               exits with <code>
//   probe hold <file> <seconds>     keeps <file> open while it sleeps
// Started under the name "ditto" it copies a folder tree:
//   ditto --noqtn <from> <to>

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::string self = argv[0];
  if (self.size() >= 5 && self.compare(self.size() - 5, 5, "ditto") == 0) {
    if (argc != 4 || std::string(argv[1]) != "--noqtn") return 2;
    std::error_code ec;
    std::filesystem::copy(argv[2], argv[3],
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks,
                          ec);
    return ec ? 1 : 0;
  }
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "sleep") {
    sleep(static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "hold") {
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return 1;
    sleep(static_cast<unsigned>(argc > 3 ? std::atoi(argv[3]) : 30));
    close(fd);
    return 0;
  }
  if (mode == "report") {
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    std::vector<gid_t> groups(256);
    int n = getgroups(static_cast<int>(groups.size()), groups.data());
    const std::string tmp = std::string(argv[2]) + ".part";
    {
      std::ofstream out(tmp);
      out << ru << " " << eu << " " << su << "\n" << rg << " " << eg << " " << sg << "\n";
      for (int i = 0; i < n; ++i) out << groups[static_cast<size_t>(i)] << " ";
      out << "\n";
      for (int i = 3; i < argc; ++i) out << argv[i] << "\n";
    }
    // Renamed into place so that a reader never sees half a report.
    return std::rename(tmp.c_str(), argv[2]) == 0 ? 0 : 1;
  }
  return 2;
}
