// The URL-scheme handler: reports the links the program was opened with and
// announces later ones as the event "deep-link://new-url".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace url_scheme {

class Handler : public shell::Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
};

}  // namespace url_scheme
