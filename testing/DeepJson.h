#pragma once
// A well-formed JSON object whose only fault is its depth: one member holding
// arrays nested `depth` deep. Readers of outside JSON must refuse it as
// unreadable, without an exception or a stack overflow.

#include <string>

namespace lumora::testing {

inline std::string deeplyNestedJson(size_t depth = 1000000) {
  return "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

}  // namespace lumora::testing
