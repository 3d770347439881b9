// The application's self-updater.
#pragma once

#include "shell/app.hpp"

namespace updater {

class UpdaterPlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
};

}  // namespace updater
