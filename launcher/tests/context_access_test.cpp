// The context that start-up builds carries the page's access control.
#include <gtest/gtest.h>

#include "main/app_context.hpp"

namespace launcher {
namespace {

// Builds the context from an empty argument list and checks the access table's counts exactly.
// Adding or removing any manifest or allowed command changes these numbers and fails the test.
TEST(ContextAccess, ThePageInMainHoldsExactlyTheDefaultSet) {
  const shell::AppContext context = build_app_context({});
  const auto& access = context.access;
  EXPECT_EQ(access.manifests.size(), 12u);
  EXPECT_EQ(access.table.allowed.size(), 92u);
  EXPECT_TRUE(access.table.denied.empty());
  EXPECT_FALSE(access.table.app_commands_looked_up);

  struct Case {
    const char* command;
    const char* window;
    bool admitted;
  };
  const Case cases[] = {
      {"plugin:event|listen", "main", true},  // the page's subscription to "play-requested"
      {"plugin:event|listen", "Main", false},
      {"plugin:updater|check", "main", false},
      {"plugin:deep-link|get_current", "main", false},
      {"play", "main", true},
      {"is_online", "main", true},
      {"update_launcher", "main", true},
      {"has_play_request", "main", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.window);
    // Each command is checked as coming from the named window. Window names are compared
    // case-sensitively, so "Main" is refused where "main" is admitted. A refused command must give
    // exactly "Command <name> not allowed by ACL"; an admitted one prints its error only when the
    // check fails.
    auto admitted = access.admit({c.command, c.window, c.window, true, ""});
    if (c.admitted)
      EXPECT_TRUE(admitted.ok()) << admitted.error();
    else
      EXPECT_EQ(admitted.ok() ? "" : admitted.error(), "Command " + std::string(c.command) + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace launcher
