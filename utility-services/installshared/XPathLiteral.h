#pragma once
// Text from outside the program entering an XPath query as a value, never as
// query syntax.

#include <string>

namespace QZAppsLib {

// `value` as one XPath 1.0 string literal: between double quotes, between
// single quotes when it holds a double quote, else a concat() of pieces.
std::string xpathStringLiteral(const std::string& value);

}  // namespace QZAppsLib
