#pragma once
// Whether the desktop app is wholly installed. The package library lays its
// packages out one after another, so the desktop app's program appears long
// before the last package: a run killed in between leaves a program that
// looks installed. An install therefore removes the completion record before
// it starts and writes it only once everything it installs is in place; the
// desktop app counts as installed only with that record and its program.
// Format: FORMAT-record.md.

#include <string>
#include <vector>

namespace lumora::installrecord {

struct Package {
  std::string name;
  std::string version;
};

struct Record {
  std::string version;            // the desktop app's version, when the entry names it
  std::vector<Package> packages;  // the packages of the application entry
};

// The desktop app's folder (well-known folder 37) without a trailing
// separator; empty when it cannot be resolved.
std::string desktopAppFolder();
// The record's and the program's paths in `folder`.
std::string recordPath(const std::string& folder);
std::string programPath(const std::string& folder);

// True when `folder` holds a readable record and the desktop app's program;
// otherwise false with `why` saying what is missing.
bool isComplete(const std::string& folder, std::string& why, Record* record = nullptr);
// The same in the desktop app's folder.
bool desktopAppInstalled(std::string& why);

// The packages of an application entry (`<application>` with
// packageSets/packageSet/packages/package), in its order; an empty or
// unreadable entry gives none.
Record recordOfEntry(const std::string& applicationXml);

// Called before an install starts: removes the record, so that the install
// counts only once it is finished. `wasComplete` tells whether the desktop
// app counted as installed before. False with `error` when a record is there
// and cannot be removed.
[[nodiscard]] bool beginInstall(const std::string& folder, bool& wasComplete, std::string& error);
// Called last, once every package is installed: writes the record
// atomically. False with `error` when it cannot be written.
[[nodiscard]] bool recordComplete(const std::string& folder, const Record& record, std::string& error);

}  // namespace lumora::installrecord
