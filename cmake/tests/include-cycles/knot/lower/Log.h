#pragma once
// The headers alone are sound: the knot lies in the sources.
void log(const char* text);
