/*
 * Tests user_data_dir and web_view_dirs, which pick base folders from XDG-style values and a home
 * path passed in as arguments, so no real environment variable is read. Each table row gives the
 * inputs, with nullptr standing for an unset value, and either the expected path or a failure
 * whose text must name a variable. The second test also checks that the webview data folder sits
 * directly inside the folder user_data_dir returns for the same inputs.
 */
#include "shell/data_dir.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UserDataDir, XdgDataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: an error
  };
  // XDG_DATA_HOME is used only when it is absolute; empty or relative values fall back to home
  // plus .local/share, and an unset home does not matter while the XDG value is usable. With
  // neither usable, even an empty home, the call fails.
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
      // Failure is checked by text: the message has to contain XDG_DATA_HOME.
      EXPECT_NE(dir.error().find("XDG_DATA_HOME"), std::string::npos);
    }
  }
}

TEST(WebViewDirs, DataInsideTheDataDirectoryCacheUnderTheCacheHome) {
  struct Case {
    const char* xdg_data;
    const char* xdg_cache;
    const char* home;
    const char* data;  // nullptr: an error that names `missing`
    const char* cache;
    const char* missing;
  };
  // Data and cache bases are judged separately, so a relative cache value falls back to
  // home/.cache while an absolute data value is still used. The data path ends in webview under
  // the identifier, but the cache path is the cache base plus the identifier alone. When one base
  // cannot be found, the error names that variable.
  const Case cases[] = {
      {"/x/data", "/x/cache", "/home/u", "/x/data/id.app/webview", "/x/cache/id.app", nullptr},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/id.app/webview", "/home/u/.cache/id.app", nullptr},
      {"", "", "/home/u", "/home/u/.local/share/id.app/webview", "/home/u/.cache/id.app", nullptr},
      {"/x/data", "relative/cache", "/home/u", "/x/data/id.app/webview", "/home/u/.cache/id.app", nullptr},
      {"relative/data", "/x/cache", "/home/u", "/home/u/.local/share/id.app/webview", "/x/cache/id.app", nullptr},
      {"/x/data", "/x/cache", nullptr, "/x/data/id.app/webview", "/x/cache/id.app", nullptr},
      {"/x/data", nullptr, nullptr, nullptr, nullptr, "XDG_CACHE_HOME"},
      {nullptr, "/x/cache", "", nullptr, nullptr, "XDG_DATA_HOME"},
  };
  for (const auto& c : cases) {
    auto show = [](const char* v) { return std::string(v ? v : "(unset)"); };
    SCOPED_TRACE(show(c.xdg_data) + " / " + show(c.xdg_cache) + " / " + show(c.home));
    auto dirs = shell::web_view_dirs("id.app", c.xdg_data, c.xdg_cache, c.home);
    if (c.data) {
      ASSERT_TRUE(dirs) << dirs.error();
      EXPECT_EQ(dirs->data, c.data);
      EXPECT_EQ(dirs->cache, c.cache);
      // Inside the data directory, under a name of its own.
      auto data_dir = shell::user_data_dir("id.app", c.xdg_data, c.home);
      ASSERT_TRUE(data_dir);
      EXPECT_EQ(dirs->data.parent_path(), *data_dir);
      // The webview folder's name must differ from each of these names, so it cannot take the same
      // path as any of them inside the shared data directory.
      for (const char* game_name : {"game", "game.new", "game.old", "game.json", "downloads"})
        EXPECT_NE(dirs->data.filename(), game_name);
    } else {
      ASSERT_FALSE(dirs);
      EXPECT_NE(dirs.error().find(c.missing), std::string::npos) << dirs.error();
    }
  }
}

}  // namespace
