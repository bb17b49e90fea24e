#pragma once
// The player's page and its protocol.

class ViewMediator {
 public:
  ViewMediator() = default;
  ViewMediator(const ViewMediator&) = delete;
  ViewMediator& operator=(const ViewMediator&) = delete;
};
