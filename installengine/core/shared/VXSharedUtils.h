#pragma once
// The engine's utilities that other programs compile in unchanged. They
// depend on the utility core only (no engine log, no engine settings), so
// that a program can link them without the rest of the engine.

#include <string>

// "macarm64" on Apple silicon, else "osx10".
void getPlatformString(std::string& out);
