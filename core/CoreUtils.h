#pragma once
// Helpers of the core module over the platform's bundle convention.

#include <string>

namespace CoreUtils {

// Stores the executable of the bundle at `bundlePath` in `executablePath`
// when something lies there and names one; the output stays unchanged
// otherwise. Always false: callers read only the output. The load flag asks
// for the bundle to be loaded first, which a folder of files needs not.
bool GetDylibPathFromBundle(const std::string& bundlePath, std::string& executablePath, bool load);

}  // namespace CoreUtils
