#pragma once
// The installer exception: a code (the exit code, or the error code of an
// answer) and a message.

#include <exception>
#include <string>

class VXBSException : public std::exception {
 public:
  VXBSException(int code, std::string message) : code(code), message(std::move(message)) {}

  int code;
  std::string message;
};
