#pragma once
// The video description the desktop app sends as XML, as the JSON the
// player page reads. Linear in the size of the text.

#include <string>

// Attributes become "@name" members, text "#text"; an element's single text
// child becomes its string value, an empty element null; children of one
// name after the first gather into an array that moves to the end of its
// object. Text that is not well-formed XML gives "{}" (logged); never throws.
std::string xml2json(const std::string& xml);
