/*
 * Decides whether the desktop app counts as installed from two facts on disk: its program file and
 * a small text record in the same folder. beginInstall takes the record away, recordComplete
 * writes a new one, and isComplete accepts the folder only when the program is a regular file and
 * the record parses from header to end line. The writer and the parser share one tab-separated
 * line format, so a change to either must be matched in the other. No state is kept in memory
 * between calls; failures come back as false with a text for the caller.
 */
#include "installrecord/DesktopAppRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "platform/fileio/FileIO.h"
#include "utility/FileUtils.h"

namespace lumora::installrecord {

namespace {

constexpr const char* kRecordName = "InstallComplete.record";
constexpr const char* kProgram = "/ZQZ/Lumora.app/Contents/MacOS/Lumora";
// Compared as a whole line, so changing it makes each record already on disk read as damaged.
constexpr const char* kHeader = "lumora-desktop-app-install 1";
constexpr size_t kMaxRecordBytes = 1u << 20;

// A field holds neither a tab nor a line break, so a line always splits back.
bool plainField(const std::string& text) { return text.find_first_of("\t\r\n") == std::string::npos; }

// Keeps empty fields: "package", tab, "core", tab gives three fields with the last one empty, so a
// package without a version still matches the three-field form.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = line.find('\t', from)) != std::string::npos; from = at + 1)
    out.push_back(line.substr(from, at - from));
  out.push_back(line.substr(from));
  return out;
}

// Fills the record as it reads, so after false it may hold part of the data; isComplete therefore
// parses into a local one.
bool parse(const std::string& text, Record& record, std::string& why) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    why = "its first line is not \"" + std::string(kHeader) + "\"";
    return false;
  }
  bool ended = false;
  while (std::getline(in, line)) {
    // Even a blank line after "end" is refused; the newline that closes the end line itself yields
    // no further line.
    if (ended) {
      why = "it goes on after its end line";
      return false;
    }
    const std::vector<std::string> f = fields(line);
    if (f.size() == 1 && f[0] == "end") {
      ended = true;
    } else if (f.size() == 2 && f[0] == "version") {
      record.version = f[1];
    } else if (f.size() == 3 && f[0] == "package" && !f[1].empty()) {
      record.packages.push_back({f[1], f[2]});
    } else {
      why = "it has a line it does not know: \"" + line + "\"";
      return false;
    }
  }
  // A record cut short at a line boundary would otherwise pass as a shorter, valid one.
  if (!ended) {
    why = "it has no end line";
    return false;
  }
  return true;
}

}  // namespace

std::string desktopAppFolder() {
  std::string folder;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_LUMORA_UTILITIES, folder) ||
      !KIVAUtils::FileUtils::RemoveSeparatorAtEnd(folder))
    return "";
  return folder;
}

std::string recordPath(const std::string& folder) { return KIVAUtils::FileUtils::JoinedPath(folder, {kRecordName}); }
std::string programPath(const std::string& folder) { return folder + kProgram; }

bool isComplete(const std::string& folder, std::string& why, Record* out) {
  if (folder.empty()) {
    why = "the desktop app's folder is unknown";
    return false;
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts, while a directory of that
  // name does not.
  if (::stat(programPath(folder).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "its program " + programPath(folder) + " is missing";
    return false;
  }
  const std::string path = recordPath(folder);
  std::string text;
  if (!platform::fileio::readDocument(path, text, kMaxRecordBytes)) {
    // Saved at once, because building the message below may change errno.
    const int error = errno;
    why = error == ENOENT ? "its install did not finish (no completion record " + path + ")"
                          : "its completion record " + path + " cannot be read: " +
                                platform::fileio::describeReadFailure(error, kMaxRecordBytes);
    return false;
  }
  Record record;
  std::string wrong;
  if (!parse(text, record, wrong)) {
    why = "its completion record " + path + " is damaged: " + wrong;
    return false;
  }
  // The caller's record is touched only on success.
  if (out) *out = std::move(record);
  why.clear();
  return true;
}

bool desktopAppInstalled(std::string& why) { return isComplete(desktopAppFolder(), why); }

Record recordOfEntry(const std::string& applicationXml) {
  Record record;
  pugi::xml_document doc;
  if (applicationXml.empty() || !doc.load_string(applicationXml.c_str())) return record;
  // The entry may be the root itself or sit inside an "applications" root, where the first one is
  // taken.
  pugi::xml_node application = doc.child("application");
  if (!application) application = doc.child("applications").child("application");
  record.version = application.child("version").text().as_string();
  for (pugi::xml_node set : application.child("packageSets").children("packageSet"))
    for (pugi::xml_node package : set.child("packages").children("package")) {
      Package p{package.child("name").text().as_string(), package.child("version").text().as_string()};
      // A package without a name is dropped, one without a version is kept.
      if (!p.name.empty()) record.packages.push_back(std::move(p));
    }
  return record;
}

bool beginInstall(const std::string& folder, bool& wasComplete, std::string& error) {
  std::string why;
  // Must come before the unlink, which would make the answer false every time.
  wasComplete = isComplete(folder, why);
  if (folder.empty()) return true;  // nothing can be recorded there either
  const std::string path = recordPath(folder);
  // A record that is already absent is as good as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = "cannot remove the completion record " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool recordComplete(const std::string& folder, const Record& record, std::string& error) {
  if (folder.empty()) {
    error = "the desktop app's folder is unknown";
    return false;
  }
  std::string text = std::string(kHeader) + "\n";
  if (!record.version.empty() && plainField(record.version)) text += "version\t" + record.version + "\n";
  // Skips what could not be read back: a tab inside a name would give four fields, and parse would
  // then refuse the whole record.
  for (const Package& p : record.packages)
    if (!p.name.empty() && plainField(p.name) && plainField(p.version))
      text += "package\t" + p.name + "\t" + p.version + "\n";
  text += "end\n";
  const std::string path = recordPath(folder);
  if (!platform::fileio::writeFileAtomically(path, text, 0644)) {
    error = "cannot write the completion record " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace lumora::installrecord
