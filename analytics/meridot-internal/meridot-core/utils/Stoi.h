#pragma once
// Decimal text to int the lenient way: leading blanks and a sign accepted,
// trailing text ignored; -1 with an error line when there is no number.

#include <string>

namespace meridot {

int stoi(const std::string& text);

}  // namespace meridot
