/*
 * Tests download_game_archive over TLS, against a real nginx and against a ScriptedServer whose
 * handler writes raw HTTP bytes to stage each failure. Every test works in its own temporary
 * folder holding the archive path and its ".part" file. A download writes into the part file and
 * asks for a Range when that file is non-empty. Only a complete body makes it rename the part file
 * to the archive. Progress reports go to a RecordingChannel, which keeps each JSON message and the
 * time it arrived. Tests about stalls pass a shorter stall limit than the default.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "game/download.hpp"
#include "support/nginx_server.hpp"
#include "support/plain_http_host.hpp"
#include "support/recording_channel.hpp"
#include "support/scripted_server.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::Connection;
using testsupport::NginxServer;
using qb::testing::random_bytes;
using testsupport::RawRequest;
using testsupport::read_all;
using testsupport::RecordingChannel;
using testsupport::ScriptedServer;
using testsupport::TempDir;
using testsupport::TestCa;

constexpr const char* kArchiveUrlPath = "/Quillbay-Velmo/releases/releases/download/1.1/darwin.zip";

// Writes the string as the file's whole content, replacing any earlier file at that path.
void write_all(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

struct Download : ::testing::Test {
  TempDir dir;
  std::filesystem::path archive = dir / "1.1-darwin.zip";
  std::filesystem::path part = dir / "1.1-darwin.zip.part";
  RecordingChannel channel;

  // A new client is made for every run, with the server as both hosts and the test CA to verify
  // it. The URL is built from the client's release base, so the request target comes out as
  // kArchiveUrlPath.
  std::optional<PlayError> run(const std::string& host, std::chrono::milliseconds stall = kDownloadStallLimit) {
    auto client = HttpClient::create({host, host, TestCa::get().ca_cert.string()});
    EXPECT_TRUE(client.ok());
    return download_game_archive((*client)->release_base() + "/1.1/darwin.zip", archive, **client, channel, stall);
  }
};

// --- against a real server -------------------------------------------------

TEST_F(Download, FreshAndResumedDownloadsFromNginxAreByteIdentical) {
  NginxServer nginx;
  std::string content = random_bytes(300'000);
  nginx.put(kArchiveUrlPath, content);

  // The first run starts with neither archive nor part file.
  ASSERT_EQ(run(nginx.host()), std::nullopt);
  EXPECT_EQ(read_all(archive), content);
  EXPECT_FALSE(std::filesystem::exists(part));

  std::filesystem::remove(archive);
  // The part file holds the first 1000 bytes of the content, so the result can only match if the
  // server's rest is appended to them.
  write_all(part, content.substr(0, 1000));
  ASSERT_EQ(run(nginx.host()), std::nullopt);
  EXPECT_EQ(read_all(archive), content);
  EXPECT_FALSE(std::filesystem::exists(part));
  // The second run was a resume: only the rest came over the wire.
  auto served = nginx.served();
  ASSERT_EQ(served.size(), 2u);
  // Nginx logs a request that had no Range header as "-".
  EXPECT_EQ(served[0].range, "-");
  EXPECT_EQ(served[1].range, "bytes=1000-");
  EXPECT_EQ(served[1].status, 206);
  EXPECT_EQ(served[1].body_bytes, content.size() - 1000);
}

TEST_F(Download, AResumeBeyondTheEndDiscardsThePartFile) {
  NginxServer nginx;
  std::string content = random_bytes(5000);
  nginx.put(kArchiveUrlPath, content);
  // The 6000-byte part file is longer than the 5000-byte archive, so the resume asks for a range
  // that starts past the end.
  write_all(part, random_bytes(6000, 9));

  auto error = run(nginx.host());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->to_json(),
            R"({"kind":"download","message":"the partial download was invalid and has been discarded"})");
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_FALSE(std::filesystem::exists(archive));

  ASSERT_EQ(run(nginx.host()), std::nullopt);  // the next attempt starts from 0
  EXPECT_EQ(read_all(archive), content);
}

// --- against a server that misbehaves on purpose ----------------------------

TEST_F(Download, ACompleteArchiveIsUsedWithoutARequest) {
  // The handler would answer "new", so reading back "old" with an empty request log shows that an
  // existing archive ends the call without connecting.
  ScriptedServer server([](Connection& c, const RawRequest&) { c.respond(200, "new"); });
  write_all(archive, "old");
  ASSERT_EQ(run(server.host()), std::nullopt);
  EXPECT_EQ(read_all(archive), "old");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(channel.messages().empty());
}

TEST_F(Download, RangeOnlyForANonEmptyPartFile) {
  std::string content = random_bytes(4000);
  // Only the exact header "bytes=1000-" gets 206 with the rest; any other request gets the whole
  // body with 200. A wrong Range therefore shows up in the recorded header rather than in the
  // content.
  ScriptedServer server([&](Connection& c, const RawRequest& r) {
    if (r.header("range") == "bytes=1000-")
      c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 3000\r\nConnection: close\r\n\r\n" + content.substr(1000));
    else
      c.respond(200, content);
  });
  struct Case {
    const char* what;
    std::optional<std::string> part_content;
    std::string range;
  } cases[] = {
      {"no part file", std::nullopt, ""},
      {"empty part file", std::string(), ""},
      {"1000 bytes", content.substr(0, 1000), "bytes=1000-"},
  };
  for (const auto& c : cases) {
    // Only the archive is removed between cases. The part file of the previous case is already
    // gone because its successful run renamed it.
    std::filesystem::remove(archive);
    if (c.part_content) write_all(part, *c.part_content);
    ASSERT_EQ(run(server.host()), std::nullopt) << c.what;
    EXPECT_EQ(read_all(archive), content) << c.what;
    EXPECT_EQ(server.requests().back().header("range"), c.range) << c.what;
    // Every case must also request the same path with the launcher's User-Agent.
    EXPECT_EQ(server.requests().back().target, kArchiveUrlPath);
    EXPECT_EQ(server.requests().back().header("user-agent"), "QuillbayLauncher");
  }
}

TEST_F(Download, AServerThatIgnoresTheRangeStartsThePartFileAfresh) {
  std::string content = random_bytes(4000);
  ScriptedServer server([&](Connection& c, const RawRequest&) { c.respond(200, content); });
  // The server answers the range request with 200 and the full body, so the 1000 filler bytes must
  // be dropped rather than kept as a prefix.
  write_all(part, std::string(1000, 'x'));
  ASSERT_EQ(run(server.host()), std::nullopt);
  EXPECT_EQ(server.requests().at(0).header("range"), "bytes=1000-");
  EXPECT_EQ(read_all(archive), content);
}

TEST_F(Download, OtherStatusesBelow400AlsoTruncate) {
  // 203 is a success other than 206, so its body replaces the stale part content instead of being
  // appended.
  ScriptedServer server([](Connection& c, const RawRequest&) { c.respond(203, "fresh"); });
  write_all(part, "stale part");
  ASSERT_EQ(run(server.host()), std::nullopt);
  EXPECT_EQ(read_all(archive), "fresh");
}

TEST_F(Download, ErrorStatusesLeaveThePartFileAlone) {
  for (int status : {400, 404, 500, 599}) {
    ScriptedServer server([status](Connection& c, const RawRequest&) { c.respond(status, "nope"); });
    write_all(part, "kept");
    auto error = run(server.host());
    ASSERT_TRUE(error) << status;
    EXPECT_EQ(error->kind, PlayErrorKind::download);
    // The message must begin with "HTTP status <n>" and name the URL path. The part file stays as
    // it was, for a later attempt to resume.
    EXPECT_EQ(error->message.rfind("HTTP status " + std::to_string(status), 0), 0u) << error->message;
    EXPECT_NE(error->message.find(kArchiveUrlPath), std::string::npos) << error->message;
    EXPECT_EQ(read_all(part), "kept");
    EXPECT_FALSE(std::filesystem::exists(archive));
  }
}

TEST_F(Download, ARedirectToPlainHttpIsADownloadErrorAndKeepsThePartFile) {
  qb::testing::PlainHttpHost plain;
  // The Location header points at a plain HTTP listener. Its request count of zero shows the
  // client refused the redirect before connecting.
  ScriptedServer server([&](Connection& c, const RawRequest&) {
    c.respond(302, "", "Location: " + plain.url(kArchiveUrlPath) + "\r\n");
  });
  write_all(part, "kept");
  auto error = run(server.host());
  ASSERT_TRUE(error) << "the archive came over plain HTTP";
  EXPECT_EQ(error->kind, PlayErrorKind::download);
  EXPECT_EQ(read_all(part), "kept");
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_EQ(plain.requests(), 0);
}

TEST_F(Download, AServerThatNeverAnswersStalls) {
  // The handler blocks until the server is released, so no response ever comes. The 5 s bound
  // shows that the 300 ms stall limit, not some longer timeout, ended the run.
  ScriptedServer server([&server](Connection&, const RawRequest&) { server.wait_for_release(); });
  write_all(part, "kept");
  auto start = std::chrono::steady_clock::now();
  auto error = run(server.host(), 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->to_json(), R"({"kind":"download","message":"the download stalled"})");
  EXPECT_EQ(read_all(part), "kept");
}

TEST_F(Download, AStallMidBodyKeepsWhatArrivedAndTheNextAttemptResumes) {
  std::string content = random_bytes(20'000);
  ScriptedServer server([&](Connection& c, const RawRequest& r) {
    if (r.header("range").empty()) {
      // This promises 20000 bytes, sends 7000 and then holds the connection open. The resumed
      // request gets the remaining 13000 as 206.
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + content.substr(0, 7000));
      server.wait_for_release();
    } else {
      c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 13000\r\nConnection: close\r\n\r\n" +
             content.substr(7000));
    }
  });
  auto error = run(server.host(), 1s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "the download stalled");
  // The 7000 bytes that arrived before the stall stay in the part file, which is what makes the
  // next request "bytes=7000-".
  EXPECT_EQ(read_all(part), content.substr(0, 7000));

  ASSERT_EQ(run(server.host()), std::nullopt);
  EXPECT_EQ(server.requests().back().header("range"), "bytes=7000-");
  EXPECT_EQ(read_all(archive), content);
}

TEST_F(Download, SlowChunksWithinTheLimitDoNotStall) {
  std::string content = random_bytes(6000);
  ScriptedServer server([&](Connection& c, const RawRequest&) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 6000\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 6; ++i) {
      // Six gaps of 250 ms add up to 1.5 s, more than the 1 s limit, but each gap alone is far
      // under it.
      server.pause(250ms);
      c.send(content.substr(static_cast<std::size_t>(i) * 1000, 1000));
    }
  });
  // Each wait is well inside the limit though the whole download is not.
  ASSERT_EQ(run(server.host(), 1s), std::nullopt);
  EXPECT_EQ(read_all(archive), content);
}

TEST_F(Download, ABodyThatEndsShortOfItsLengthEndedEarly) {
  std::string content = random_bytes(5000);
  struct Case {
    const char* what;
    std::string part_before;
    std::string response;
    std::string part_after;
  } cases[] = {
      {"fresh, 10 bytes short", "",
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + content.substr(0, 4990),
       content.substr(0, 4990)},
      {"resumed, 10 bytes short", content.substr(0, 1000),
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 4000\r\nConnection: close\r\n\r\n" + content.substr(1000, 3990),
       content.substr(0, 4990)},
  };
  // There are three runs: both cases closed cleanly, then the fresh case with the connection
  // dropped. In the resumed case the part file ends as the old 1000 bytes plus 3990 new ones.
  for (const auto& [c, drop] : {std::pair{cases[0], false}, std::pair{cases[1], false}, std::pair{cases[0], true}}) {
    // Closed cleanly, or dropped without TLS's closing message.
    ScriptedServer server([&, drop = drop](Connection& conn, const RawRequest&) {
      conn.send(c.response);
      if (drop) conn.drop();
    });
    std::filesystem::remove(part);
    if (!c.part_before.empty()) write_all(part, c.part_before);
    auto error = run(server.host());
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->to_json(), R"({"kind":"download","message":"the download ended early"})") << c.what;
    // What did arrive is kept, so a later attempt can resume from 4990.
    EXPECT_EQ(read_all(part), c.part_after) << c.what;
    EXPECT_FALSE(std::filesystem::exists(archive));
  }
}

TEST_F(Download, WithoutALengthTheBodyRunsToItsEndAndPercentStaysZero) {
  std::string content = random_bytes(8000);
  ScriptedServer server([&](Connection& c, const RawRequest&) {
    // With no Content-Length and Connection: close, the body ends when the connection closes. With
    // no known total, percent stays 0.0 and remaining is null. Eight pauses of 80 ms, 640 ms in
    // all, leave time for reports.
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 8; ++i) {
      server.pause(80ms);
      c.send(content.substr(static_cast<std::size_t>(i) * 1000, 1000));
    }
  });
  ASSERT_EQ(run(server.host()), std::nullopt);
  EXPECT_EQ(read_all(archive), content);
  auto messages = channel.messages();
  ASSERT_FALSE(messages.empty());
  for (const auto& m : messages) {
    // Every message must begin with the event name and a zero percent, whatever its speed.
    EXPECT_EQ(m.json.rfind(R"({"event":"download","percent":0.0,"speed":)", 0), 0u) << m.json;
    EXPECT_NE(m.json.find(R"("remaining":null})"), std::string::npos) << m.json;
  }
}

TEST_F(Download, ProgressComesAtMostEvery250ms) {
  std::string content = random_bytes(40 * 1000);
  std::chrono::steady_clock::time_point started;
  ScriptedServer server([&](Connection& c, const RawRequest&) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 40000\r\nConnection: close\r\n\r\n");
    // A chunk every 30 ms until two reports are out, then the rest at once:
    // it lands well within 250 ms of the last report, so nothing may follow.
    std::size_t sent = 0;
    // Reading the channel from the handler thread makes the server wait for the client's reports.
    // The cap of 39,000 always leaves a last chunk to send.
    while (channel.messages().size() < 2 && sent < 39'000) {
      server.pause(30ms);
      c.send(content.substr(sent, 1000));
      sent += 1000;
    }
    c.send(content.substr(sent));
  });
  started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(server.host()), std::nullopt);
  EXPECT_EQ(read_all(archive), content);
  auto messages = channel.messages();
  ASSERT_EQ(messages.size(), 2u);  // no closing message when the body ends
  double last_percent = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The n-th report needs n periods of 250 ms since the part file was opened;
    // delivery can only come later than that.
    EXPECT_GE(messages[i].at - started, (i + 1) * 250ms) << "message " << i;
    auto json = shell::Json::parse(messages[i].json);
    EXPECT_EQ(json["event"], "download");
    double percent = json["percent"];
    // Percent must rise between the two reports and stay below 100, since both come before the
    // body ends.
    EXPECT_GT(percent, last_percent);
    EXPECT_LT(percent, 100.0);
    last_percent = percent;
    EXPECT_GT(json["speed"].get<double>(), 0.0);
    EXPECT_TRUE(json["remaining"].is_number());
  }
}

TEST_F(Download, AQuickDownloadSendsNoProgress) {
  // 100,000 bytes sent at once arrive well within the first 250 ms, so no report falls due.
  ScriptedServer server([](Connection& c, const RawRequest&) { c.respond(200, random_bytes(100'000)); });
  ASSERT_EQ(run(server.host()), std::nullopt);
  EXPECT_TRUE(channel.messages().empty());
}

TEST_F(Download, AFailingChannelDoesNotStopTheDownload) {
  // Every send on this channel fails. The download must still complete, and the send count shows
  // that reports were attempted.
  struct FailingChannel : shell::Channel {
    int sends = 0;
    shell::Result<void> send(std::string) override {
      ++sends;
      return qb::fail("the page is gone");
    }
  } failing;
  std::string content = random_bytes(3000);
  ScriptedServer server([&](Connection& c, const RawRequest&) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nConnection: close\r\n\r\n");
    // Three pauses of 200 ms, 600 ms in all, make at least one 250 ms report fall due.
    for (int i = 0; i < 3; ++i) {
      server.pause(200ms);
      c.send(content.substr(static_cast<std::size_t>(i) * 1000, 1000));
    }
  });
  auto client = HttpClient::create({server.host(), server.host(), TestCa::get().ca_cert.string()});
  ASSERT_EQ(download_game_archive((*client)->release_base() + "/1.1/darwin.zip", archive, **client, failing),
            std::nullopt);
  EXPECT_GE(failing.sends, 1);
  EXPECT_EQ(read_all(archive), content);
}

TEST_F(Download, TransportAndFileFailuresAreDownloadErrors) {
  std::string content = random_bytes(2000);
  ScriptedServer ok([&](Connection& c, const RawRequest&) { c.respond(200, content); });
  ScriptedServer broken_chunks([](Connection& c, const RawRequest&) {
    // The chunk-size line "zz" is not hex, so decoding fails after the first 16-byte chunk.
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n10\r\n0123456789abcdef\r\nzz\r\n");
  });
  ScriptedServer cut_chunks([](Connection& c, const RawRequest&) {
    // The body ends after one chunk, without the closing zero-size chunk.
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n10\r\n0123456789abcdef\r\n");
  });
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string host;
    std::string message_has;
  } cases[] = {
      {"no server", [] {}, "127.0.0.1:" + std::to_string(testsupport::free_port()), ""},
      {"body error", [] {}, broken_chunks.host(), ""},
      {"chunked body cut short", [] {}, cut_chunks.host(), ""},
      {"part file cannot be opened", [&] { std::filesystem::create_directory(part); }, ok.host(), "cannot open"},
      {"write fails", [&] { std::filesystem::create_symlink("/dev/full", part); }, ok.host(), "cannot write"},
      {"rename fails",
       [&] {
         // A non-empty folder at the archive path makes the final rename fail after the whole body
         // has been written.
         std::filesystem::create_directory(archive);
         write_all(archive / "inside", "x");
       },
       ok.host(), "cannot rename"},
  };
  for (const auto& c : cases) {
    // remove_all is needed because earlier cases leave folders or links at these paths.
    std::filesystem::remove_all(part);
    std::filesystem::remove_all(archive);
    c.arrange();
    auto error = run(c.host);
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->kind, PlayErrorKind::download) << c.what;
    EXPECT_FALSE(error->message.empty()) << c.what;
    // An empty message_has matches any message, so those cases only require a non-empty text.
    EXPECT_NE(error->message.find(c.message_has), std::string::npos) << c.what << ": " << error->message;
  }
  // The rename failure keeps the complete part file for the next attempt.
  EXPECT_EQ(read_all(part), content);
}

TEST_F(Download, ThePartFileIsCreatedWithMode0666LessTheUmask) {
  ScriptedServer server([&server](Connection& c, const RawRequest&) {
    // Sends 5 of the promised 10 bytes and then stalls, so the part file exists when the 1 s limit
    // ends the run.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
    server.wait_for_release();
  });
  mode_t old = umask(027);
  auto error = run(server.host(), 1s);
  umask(old);
  ASSERT_TRUE(error);
  struct stat st {};
  ASSERT_EQ(stat(part.c_str(), &st), 0);
  // 0666 without the umask's 027 bits gives 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST_F(Download, TimeSpentWritingDoesNotCountTowardsTheStallLimit) {
  // The part file is a pipe whose reader starts late, so the writes block for
  // longer than the stall limit while the server has long sent everything.
  std::string content = random_bytes(12 << 20);
  ScriptedServer server([&](Connection& c, const RawRequest&) { c.respond(200, content); });
  // The FIFO exists before the download starts, so its opening of the part path gets the pipe
  // instead of a new file.
  ASSERT_EQ(mkfifo(part.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    int fd = ::open(part.c_str(), O_RDONLY);  // returns once the download opened the part file
    // The reader sleeps 3.5 s, past the 2 s stall limit, before it drains. Meanwhile the 12 MiB
    // body fills the pipe, so the download's writes block.
    std::this_thread::sleep_for(3500ms);
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
  auto error = run(server.host(), 2s);
  if (error) {
    // The part file was never opened: let the reader go.
    int fd = ::open(part.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  reader.join();
  ASSERT_EQ(error, std::nullopt) << error->message;
  // The whole body must have passed through the pipe unchanged.
  EXPECT_TRUE(received == content);
}

}  // namespace
}  // namespace launcher
