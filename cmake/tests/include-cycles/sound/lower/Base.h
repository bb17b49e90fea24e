/*
 * Points to its derived class through a forward declaration, without including it.
 */
#pragma once
class Derived;
class Base {
 public:
  Derived* derived = nullptr;
};
