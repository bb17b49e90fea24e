#pragma once
// The engine's utilities that other programs compile in unchanged. They
// depend on the utility core only (no engine log, no engine settings), so
// that a program can link them without the rest of the engine.

#include <string>
#include <vector>

// "macarm64" on Apple silicon, else "osx10".
void getPlatformString(std::string& out);

// Whether `bundlePath` is the program's own temporary copy: its canonical
// parent is a folder with a GUID-shaped name directly in the root's
// canonical tmp. A folder that merely has "tmp" in its path is not one.
bool isSelfCopyInTemp(const std::string& bundlePath);

// True when `url` equals an entry or begins with an entry immediately
// followed by "/" (case-sensitive). An empty entry allows nothing, and
// neither does an empty list.
bool isAllowListedUrl(const std::string& url, const std::vector<std::string>& prefixes);

// The main screen's resolution in whole dots per inch, divided by 72.
float utilGetDpiRatio();
