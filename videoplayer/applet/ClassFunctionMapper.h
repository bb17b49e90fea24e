#pragma once
// A table from a message name to a member function of a class, each with an
// optional bound object (null: the caller's object).

#include <map>
#include <string>

namespace KIVAUtils {

template <typename Output, typename Argument, typename Class>
class ClassFunctionMapper {
 public:
  using Function = Output (Class::*)(Argument);
  struct ClassData {
    Function function = nullptr;
    Class* object = nullptr;
  };

  void addFunction(const std::string& name, Function function, Class* object = nullptr) {
    functions_[name] = ClassData{function, object};
  }
  void removeFunction(const std::string& name) { functions_.erase(name); }
  // Null when no entry has the name.
  const ClassData* find(const std::string& name) const {
    auto it = functions_.find(name);
    return it == functions_.end() ? nullptr : &it->second;
  }
  void clear() { functions_.clear(); }

 private:
  std::map<std::string, ClassData> functions_;
};

}  // namespace KIVAUtils
