#pragma once
// A table from a key to a plain function of one argument that answers a key.

#include <map>

namespace KIVAUtils {

template <typename K, typename A>
class FunctionMapper {
 public:
  using Function = K (*)(A);

  // Runs the function of `key` and puts its answer in `result`; false, with
  // `result` untouched, when no function has that key.
  bool CallFunction(const K& key, A argument, K& result) const {
    auto it = functions_.find(key);
    if (it == functions_.end()) return false;
    result = it->second(argument);
    return true;
  }

 protected:
  std::map<K, Function> functions_;
};

}  // namespace KIVAUtils
