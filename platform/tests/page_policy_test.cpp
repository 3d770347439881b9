/*
 * Tests policy_with_script_hashes, mime_type_for and is_app_page_address. The policy cases run as
 * one parameterized suite over a fixed pair of hashes; the other tests are table loops that print
 * the failing input.
 */
#include "shell/page_policy.hpp"

#include <gtest/gtest.h>

namespace {

// Quoted source expressions, appended in this order to the script sources.
const std::vector<std::string> kHashes = {"'sha256-AAAA'", "'sha256-BBBB'"};

struct PolicyCase {
  const char* policy;
  const char* expected;
};

class PolicyMerge : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyMerge, AddsTheHashesToTheScriptSources) {
  EXPECT_EQ(shell::policy_with_script_hashes(GetParam().policy, kHashes), GetParam().expected);
}

// Hashes go at the end of the first script-src, whatever its case; when there is none, a
// script-src starting with 'self' is added at the end, even under default-src 'none'. Empty
// directives are dropped, spaces around directives are trimmed, and a policy of only spaces gives
// an empty string.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyMerge,
    ::testing::Values(
        // The launcher's own policy: no script-src, so default-src's sources carry over.
        PolicyCase{"default-src 'self'; img-src 'self'; style-src 'self'; font-src 'self'",
                   "default-src 'self'; img-src 'self'; style-src 'self'; font-src 'self'; "
                   "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
        PolicyCase{"default-src 'self'; script-src 'self' https://cdn.test; img-src *",
                   "default-src 'self'; script-src 'self' https://cdn.test 'sha256-AAAA' 'sha256-BBBB'; img-src *"},
        // Directive names are case-insensitive; only the first occurrence counts.
        PolicyCase{"SCRIPT-SRC 'none' ; script-src *", "SCRIPT-SRC 'none' 'sha256-AAAA' 'sha256-BBBB'; script-src *"},
        PolicyCase{"img-src 'self';;", "img-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
        PolicyCase{"default-src 'none'", "default-src 'none'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
        PolicyCase{"  ", ""}));

TEST(PolicyMerge, NoHashesLeavesScriptSourcesAsTheyWere) {
  // Even with no hashes, a missing script-src is still added.
  EXPECT_EQ(shell::policy_with_script_hashes("default-src 'self'", {}), "default-src 'self'; script-src 'self'");
}

TEST(MimeTypes, ByExtension) {
  // Only the last path segment's extension counts, and it is compared without case; a name with no
  // extension, such as /no.ext/file, gives application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},   {"/js/index.js", "text/javascript"},
      {"/css/bulma.css", "text/css"}, {"/css/font/ImpressBT.ttf", "font/ttf"},
      {"/img/logo.png", "image/png"}, {"/img/background.jpg", "image/jpeg"},
      {"/IMG/X.JPG", "image/jpeg"},   {"/no.ext/file", "application/octet-stream"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(shell::mime_type_for(key), type) << key;
}

}  // namespace

TEST(AppPages, OnlyTheApplicationsOwnOriginIsItsOwn) {
  struct Case {
    const char* address;
    bool own;
  };
  // Only the lowercase qb scheme with two slashes and the bare host localhost qualify; a path,
  // query or fragment may follow, but a port, user info or any longer host name makes the address
  // foreign.
  const Case cases[] = {
      {"qb://localhost/index.html", true},
      {"qb://localhost", true},
      {"qb://localhost/", true},
      {"qb://localhost?x", true},
      {"qb://localhost#top", true},
      {"qb://elsewhere/index.html", false},
      {"qb://localhost.elsewhere/index.html", false},
      {"qb://localhostx/index.html", false},
      {"qb://localhost:8080/index.html", false},
      {"qb://localhost@elsewhere/index.html", false},
      {"qb://user@localhost/index.html", false},
      {"qb:/localhost/index.html", false},
      {"qb:localhost/index.html", false},
      {"QB://localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_app_page_address(c.address), c.own) << c.address;
}
