/*
 * Tests the fetch of the remote VERSION file at three levels: parse_version_body's trimming and
 * character rules on its own, fetch_remote_version against a real TLS server and against scripted
 * servers that control status lines, timing and redirects, and HttpClient::create's handling of
 * the extra CA file and of its two hosts. Each test builds its own server and a client through
 * client_for, which trusts the test CA unless told not to. Scripted handlers receive each raw
 * request, so tests can check what the client sent as well as what it returned.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "game/http_client.hpp"
#include "game/version_check.hpp"
#include "support/nginx_server.hpp"
#include "support/plain_http_host.hpp"
#include "support/scripted_server.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::Connection;
using testsupport::NginxServer;
using testsupport::RawRequest;
using testsupport::ScriptedServer;
using testsupport::TestCa;

// The one path a version fetch asks for; tests compare it with the request target the server saw
// and with the URL quoted in a 404 error.
constexpr const char* kVersionPath = "/Quillbay-Velmo/releases/main/VERSION";

// Both the version host and the release host are set to the same host. Passing false gives an
// empty extra CA path, leaving only the system trust anchors.
std::unique_ptr<HttpClient> client_for(const std::string& host, bool trust_test_ca = true) {
  auto client = HttpClient::create({host, host, trust_test_ca ? TestCa::get().ca_cert.string() : ""});
  EXPECT_TRUE(client.ok());
  return std::move(*client);
}

TEST(VersionBody, TrimsUnicodeWhiteSpaceAndChecksTheCharacters) {
  struct Case {
    std::string body;
    bool ok;
    std::string text;  // the version, or the error text
  } cases[] = {
      {"1.2.3\n", true, "1.2.3"},
      {" \t\r\n 0.9_rc-2 \n\t ", true, "0.9_rc-2"},
      {"\v\f1.0\r\n", true, "1.0"},
      {"1.0\x1c", false, "unexpected VERSION contents: \"1.0\\u{1c}\""},
      // NBSP, line separator, ideographic space, next line, en quad, narrow NBSP
      {"\u00a0\u20281.0\u3000\u0085\u2000\u202f", true, "1.0"},
      {"AZaz09._-", true, "AZaz09._-"},
      {"1.2.3 beta", false, "unexpected VERSION contents: \"1.2.3 beta\""},
      {"1.2.3+build", false, "unexpected VERSION contents: \"1.2.3+build\""},
      {"caf\u00e9", false, "unexpected VERSION contents: \"caf\u00e9\""},
      {"", false, "unexpected VERSION contents: \"\""},
      {" \t\r\n\u3000 ", false, "unexpected VERSION contents: \"\""},
      {"1.0\xff", false, "unexpected VERSION contents: \"1.0\ufffd\""},
      {"\xe2\x82x", false, "unexpected VERSION contents: \"\ufffdx\""},
      {"\xed\xa0\x80", false, "unexpected VERSION contents: \"\ufffd\ufffd\ufffd\""},
      {"a\"b\\c", false, "unexpected VERSION contents: \"a\\\"b\\\\c\""},
      {"a\nb\rc\td", false, "unexpected VERSION contents: \"a\\nb\\rc\\td\""},
      {std::string("a\0b", 3), false, "unexpected VERSION contents: \"a\\0b\""},
      {"a\x01" "b\x7f", false, "unexpected VERSION contents: \"a\\u{1}b\\u{7f}\""},
      // Not White_Space, so not trimmed: zero-width space and the byte-order mark.
      {"\u200b1.0", false, "unexpected VERSION contents: \"\\u{200b}1.0\""},
      {"\ufeff1.0", false, "unexpected VERSION contents: \"\\u{feff}1.0\""},
      {"1\u00a0b", false, "unexpected VERSION contents: \"1\\u{a0}b\""},
      {"e\u0301", false, "unexpected VERSION contents: \"e\\u{301}\""},
      {"x\U000e0001", false, "unexpected VERSION contents: \"x\\u{e0001}\""},
      {"'1'", false, "unexpected VERSION contents: \"'1'\""},
      {"\U0001F3AE", false, "unexpected VERSION contents: \"\U0001F3AE\""},
  };
  for (const auto& c : cases) {
    auto result = parse_version_body(c.body);
    // ASSERT stops on a wrong ok flag, because reading the other side of the result would trip its
    // assert.
    ASSERT_EQ(result.ok(), c.ok) << c.body;
    // Compares the version on success and the error text on failure against the same column.
    EXPECT_EQ(c.ok ? *result : result.error(), c.text) << c.body;
  }
}

// One server is reused while its file changes, so the same client sees a good body, a body
// rejected by the character rules, and then a 404.
TEST(VersionCheck, FetchesFromARealServer) {
  NginxServer nginx;
  auto client = client_for(nginx.host());
  nginx.put(kVersionPath, "1.2.3\n");
  auto version = fetch_remote_version(*client);
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(*version, "1.2.3");

  nginx.put(kVersionPath, "1.2.3 beta");
  auto invalid = fetch_remote_version(*client);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "unexpected VERSION contents: \"1.2.3 beta\"");

  // root() holds the URL path without its leading slash; removing the file makes the next fetch
  // get a 404, whose error must carry the status and the full https URL.
  std::filesystem::remove(nginx.root() / std::string(kVersionPath).substr(1));
  auto missing = fetch_remote_version(*client);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("https://" + nginx.host() + kVersionPath), std::string::npos) << missing.error();
}

// Without the test CA the handshake cannot verify the server, and the failure text mentions the
// certificate.
TEST(VersionCheck, TheSystemTrustAnchorsAloneRejectTheTestServer) {
  NginxServer nginx;
  nginx.put(kVersionPath, "1.2.3");
  auto result = fetch_remote_version(*client_for(nginx.host(), false));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
}

TEST(VersionCheck, SendsTheUserAgentAndTheDefaultAccept) {
  ScriptedServer server([](Connection& c, const RawRequest&) { c.respond(200, "2.0"); });
  auto version = fetch_remote_version(*client_for(server.host()));
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(*version, "2.0");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kVersionPath);
  EXPECT_EQ(requests[0].header("user-agent"), "QuillbayLauncher");
  EXPECT_EQ(requests[0].header("accept"), "*/*");
  EXPECT_EQ(requests[0].header("range"), "");
}

// For each status from 400 to 599 the head promises 100 body bytes but only 5 arrive and the
// handler then blocks. Reading the body would run into the 3s limit, so finishing under 2s shows
// the fetch failed on the head alone. rfind at position 0 is a starts-with check on "HTTP status N
// Nope".
TEST(VersionCheck, ErrorStatusFailsWithoutReadingTheBody) {
  for (int status : {400, 404, 500, 599}) {
    ScriptedServer server([&server, status](Connection& c, const RawRequest&) {
      // A valid-looking body that never completes: reading it would time out.
      c.send("HTTP/1.1 " + std::to_string(status) + " Nope\r\nContent-Length: 100\r\n\r\n1.2.3");
      server.wait_for_release();
    });
    auto start = std::chrono::steady_clock::now();
    auto result = fetch_remote_version(*client_for(server.host()), 3s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("HTTP status " + std::to_string(status) + " Nope", 0), 0u) << result.error();
  }
}

TEST(VersionCheck, OtherStatusesReadTheBody) {
  // 3xx without a Location (399) and 600 count as readable, so only 400 to 599 fail on the status.
  for (int status : {200, 203, 299, 399, 600}) {
    ScriptedServer server([status](Connection& c, const RawRequest&) { c.respond(status, "4.5.6"); });
    auto result = fetch_remote_version(*client_for(server.host()));
    ASSERT_TRUE(result.ok()) << status << ": " << result.error();
    EXPECT_EQ(*result, "4.5.6");
  }
}

// The head arrives at once and the body is held for 20s; with a 500ms limit the fetch must give up
// on the body with "timed out", no sooner than about 450ms and well before the server resumes.
TEST(VersionCheck, TheLimitCoversTheBody) {
  ScriptedServer server([&server](Connection& c, const RawRequest&) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    server.pause(20s);
    c.send("1.2.3");
  });
  auto start = std::chrono::steady_clock::now();
  auto result = fetch_remote_version(*client_for(server.host()), 500ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 5s);
}

// The server never answers, so the limit must also run while waiting for the status line.
TEST(VersionCheck, TheLimitCoversTheWaitForTheHead) {
  ScriptedServer server([&server](Connection&, const RawRequest&) { server.wait_for_release(); });
  auto result = fetch_remote_version(*client_for(server.host()), 300ms);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
}

// The front server's redirect is the first hop and /hop/N adds N more, so a case of h hops makes h
// redirects in total: 10 succeed, 11 fail.
TEST(VersionCheck, FollowsUpToTenRedirectsInARow) {
  ScriptedServer server([](Connection& c, const RawRequest& r) {
    // /hop/N redirects N more times before the answer.
    int left = r.target.rfind("/hop/", 0) == 0 ? std::stoi(r.target.substr(5)) : -1;
    if (left > 0)
      c.respond(302, "", "Location: /hop/" + std::to_string(left - 1) + "\r\n");
    else if (left == 0)
      c.respond(200, "7.0");
    else
      c.respond(404, "");
  });
  auto client = client_for(server.host());
  struct Case {
    int hops;
    bool ok;
  } cases[] = {{1, true}, {10, true}, {11, false}};
  // A new front server per case; the back server is shared.
  for (auto c : cases) {
    // The version file itself redirects to /hop/(hops - 1).
    ScriptedServer front([&](Connection& conn, const RawRequest&) {
      // An absolute https Location, so each chain also crosses from one host to another.
      conn.respond(301, "", "Location: https://" + server.host() + "/hop/" + std::to_string(c.hops - 1) + "\r\n");
    });
    auto result = fetch_remote_version(*client_for(front.host()));
    EXPECT_EQ(result.ok(), c.ok) << c.hops << (result.ok() ? "" : result.error());
    if (c.ok) EXPECT_EQ(*result, "7.0");
  }
}

TEST(VersionCheck, ARedirectToPlainHttpFailsAndThePlainHostIsNeverAsked) {
  qb::testing::PlainHttpHost plain;
  ScriptedServer front([&](Connection& c, const RawRequest&) {
    c.respond(302, "", "Location: " + plain.url(kVersionPath) + "\r\n");
  });
  auto result = fetch_remote_version(*client_for(front.host()));
  // The streamed *result is evaluated only when the assertion fails, that is when a version was
  // wrongly fetched.
  ASSERT_FALSE(result.ok()) << "fetched over plain HTTP: " << *result;
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(plain.requests(), 0);
}

// Nothing listens on the chosen port; only a non-empty error text is required, whatever the client
// reports.
TEST(VersionCheck, NoServerMeansTheClientsErrorText) {
  int port = testsupport::free_port();
  auto result = fetch_remote_version(*client_for("127.0.0.1:" + std::to_string(port)));
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
}

// A missing extra CA file does not make create fail: it writes one stderr line for that path and
// keeps going, and a second create with the same path writes nothing more, as the single newline
// shows.
TEST(HttpClientBuild, AMissingExtraCaFileIsSaidOnceAndTheSystemAnchorsRemain) {
  // A name of its own, so that no earlier client in this process said it.
  const std::string missing = "/nonexistent/" + std::to_string(::getpid()) + "-ca.pem";
  ::testing::internal::CaptureStderr();
  // Hosts on port 1 are never contacted; only client creation is under test.
  auto first = HttpClient::create({"127.0.0.1:1", "127.0.0.1:1", missing});
  auto second = HttpClient::create({"127.0.0.1:1", "127.0.0.1:1", missing});
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(said.starts_with("the extra trust anchors could not be read (")) << said;
  EXPECT_NE(said.find(missing), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  // The client works with the system's anchors alone, which do not know the test CA.
  NginxServer nginx;
  nginx.put(kVersionPath, "1.2.3");
  // The same missing path against the real server: the fetch fails on the certificate, so the
  // client runs on the system anchors alone.
  auto client = HttpClient::create({nginx.host(), nginx.host(), missing});
  ASSERT_TRUE(client.ok());
  auto result = fetch_remote_version(**client);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
}

// The first host, port included, forms the version URL and the second forms the release download
// base; an empty CA path is accepted.
TEST(HttpClientBuild, UrlsComeFromTheHosts) {
  auto client = HttpClient::create({"v.test:8443", "r.test", ""});
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->version_url(), "https://v.test:8443/Quillbay-Velmo/releases/main/VERSION");
  EXPECT_EQ((*client)->release_base(), "https://r.test/Quillbay-Velmo/releases/releases/download");
}

}  // namespace
}  // namespace launcher
