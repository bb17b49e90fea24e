#include "utility-services/installshared/XPathLiteral.h"

namespace QZAppsLib {

std::string xpathStringLiteral(const std::string& value) {
  if (value.find('"') == std::string::npos) return "\"" + value + "\"";
  if (value.find('\'') == std::string::npos) return "'" + value + "'";
  // XPath 1.0 has no escapes: the double quotes go in as literals of their own.
  std::string out = "concat(";
  size_t start = 0;
  for (;;) {
    const size_t quote = value.find('"', start);
    out += "\"" + value.substr(start, quote - start) + "\"";
    if (quote == std::string::npos) break;
    out += ", '\"', ";
    start = quote + 1;
  }
  return out + ")";
}

}  // namespace QZAppsLib
