// Keeps one running copy of the program: a second start hands its arguments
// and working directory to the first and exits with status 0.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace single_instance {

using Callback =
    std::function<void(shell::AppHandle& app, std::vector<std::string> args, std::string working_directory)>;

class Guard : public shell::Plugin {
 public:
  explicit Guard(Callback on_second_instance) : callback_(std::move(on_second_instance)) {}
  std::string_view name() const override { return "single-instance"; }

 private:
  Callback callback_;
};

}  // namespace single_instance
