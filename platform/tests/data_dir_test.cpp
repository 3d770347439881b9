#include "shell/data_dir.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UserDataDir, XdgDataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: an error
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/zud.ozazozuvuzore.vuduviro"},
      {nullptr, "/home/u", "/home/u/.local/share/zud.ozazozuvuzore.vuduviro"},
      {"", "/home/u", "/home/u/.local/share/zud.ozazozuvuzore.vuduviro"},
      {"relative/data", "/home/u", "/home/u/.local/share/zud.ozazozuvuzore.vuduviro"},
      {"/x/data", nullptr, "/x/data/zud.ozazozuvuzore.vuduviro"},
      {nullptr, nullptr, nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    auto dir = shell::user_data_dir("zud.ozazozuvuzore.vuduviro", c.xdg, c.home);
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
    if (c.expected) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(*dir, c.expected);
      EXPECT_EQ(dir->filename(), "zud.ozazozuvuzore.vuduviro");
    } else {
      ASSERT_FALSE(dir);
      EXPECT_NE(dir.error().find("XDG_DATA_HOME"), std::string::npos);
    }
  }
}

}  // namespace
