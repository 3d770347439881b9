// Placeholder until the GTK/WebKitGTK shell lands.
#include "shell/app.hpp"

namespace shell {

Result<std::unique_ptr<Builder::App>> Builder::build(AppContext, int, char**) {
  return qb::fail("the GTK shell is not built yet");
}

}  // namespace shell
