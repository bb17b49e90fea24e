#pragma once
// Values out of JSON documents by dotted member paths. Nothing here throws
// or logs: a missing member gives the shared null value or an empty text.

#include <json/json.h>

#include <map>
#include <string>

class JSONUtils {
 public:
  // The value that `path` ("a.b.c"; "" and "." name `root` itself) reaches
  // through objects; the shared null value when a member on the way is
  // missing or the walk meets a value that is not an object. Empty
  // components ("a..b") are skipped.
  static const Json::Value& getJsonValueFromPath(const Json::Value& root, const std::string& path);

  // The value at `path` as text: null (or missing) "", integers decimal,
  // reals with three decimals, strings as they are, booleans "true"/"false";
  // true for these. Arrays and objects give false, and with `recurse` the
  // non-empty texts of their elements (objects: name, and "=" text when not
  // empty) joined by "{|}"; without it `value` is unchanged.
  static bool jsonGetValue(const Json::Value& root, std::string& value, const std::string& path,
                           bool recurse);

  // The scalar members of the object at `path` into `values`, in name order;
  // bit 0 of flags: recurse (see jsonGetValue), bit 1: keys are the path, "."
  // and the name. True when at least one entry was written.
  static bool jsonGetMap(const Json::Value& root, std::map<std::string, std::string>& values,
                         const std::string& path, unsigned flags);
};
