// A loopback HTTPS server whose every answer is written by the test, byte by
// byte, for what a real server will not do: stall, cut a body short, ignore
// Range. One connection per request; stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_ca.hpp"

namespace testsupport {

// What the server parsed from one request head: only the target and the headers, as any body is
// never read.
struct RawRequest {
  std::string target;                          // e.g. "/path"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class ScriptedServer;

// One accepted TLS connection, handed to the test's handler; only ScriptedServer can make one, and
// it owns the SSL object.
class Connection {
 public:
  // Writes all of `bytes`; false once the peer is gone or the server stops.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // Writes at most 1 MiB per call because SSL_write takes an int length; a partial write just
      // loops on the rest.
      int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      // A peer that hung up or a socket shut down by the destructor both end here, so a handler
      // stuck sending returns instead of blocking.
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Ends the connection at once, without TLS's closing message.
  void drop() {
    // Tells serve() to skip SSL_shutdown, so the client sees the stream end without a
    // close_notify, as with a cut connection.
    dropped_ = true;
    shutdown(SSL_get_fd(ssl_), SHUT_RDWR);
  }
  // A whole response with Content-Length and "Connection: close".
  bool respond(int status, const std::string& body, const std::string& extra_headers = "") {
    // The reason phrase is fixed and ignored; extra_headers must end each header with CRLF,
    // because only one blank line follows them.
    return send("HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body);
  }

 private:
  friend class ScriptedServer;
  // Private: only serve() makes a Connection, which lives just for the handler's call.
  explicit Connection(SSL* ssl) : ssl_(ssl) {}
  SSL* ssl_;
  bool dropped_ = false;
};

class ScriptedServer {
 public:
  using Handler = std::function<void(Connection&, const RawRequest&)>;

  // Binding to port 0 lets the kernel pick a free loopback port, read back with getsockname; the
  // accept thread starts last, once port_ and ctx_ are set.
  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    // Writes to a closed socket would otherwise raise SIGPIPE and kill the whole test process.
    signal(SIGPIPE, SIG_IGN);  // a peer that hangs up must not end the test
    const TestCa& ca = TestCa::get();
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, ca.server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, ca.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot load the test certificate");
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }

  // Sets stopping_ and shuts down every open socket under the lock, so blocked reads and writes in
  // workers fail and waits in handlers wake; the accepter is joined before the workers because it
  // is the only one that adds to workers_.
  ~ScriptedServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    }
    released_.notify_all();
    accepter_.join();
    for (auto& t : workers_) t.join();
    close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // In a handler: blocks until release() or until the server stops.
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    // released_flag_ is never reset, so after one release() every later wait returns at once.
    released_.wait(lock, [this] { return stopping_ || released_flag_; });
  }
  // In a handler: sleeps for `d`, cut short when the server stops.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // Waits for the full time unless the server stops; release() wakes it briefly, but the
    // predicate sends it back to waiting.
    released_.wait_for(lock, d, [this] { return stopping_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }

 private:
  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms poll timeout makes the loop look at stopping_ regularly instead of blocking in
      // accept.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // stopping_ is checked again under the lock, so no socket is added after the destructor has
      // shut down the open ones and no worker is added after it started joining.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        close(fd);
        return;
      }
      open_fds_.push_back(fd);
      // Workers are joined only in the destructor, so each request's thread stays in workers_
      // until then.
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      // Reads until the blank line that ends the head; any bytes after it, such as a body, are
      // read along and then ignored.
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // A client that closes before a full head is neither recorded nor handled.
      if (head.find("\r\n\r\n") != std::string::npos) {
        RawRequest request = parse(head);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        Connection connection(ssl);
        handler_(connection, request);
        if (!connection.dropped_) SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
    close(fd);
  }

  // For "GET /path HTTP/1.1" the spaces sit at 3 and 9, giving substr(4, 5) = "/path"; header
  // names are lowered, leading spaces are cut from values, and a repeated name keeps its last
  // value.
  static RawRequest parse(const std::string& head) {
    RawRequest r;
    auto line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      // An empty line (end == pos) is the blank line closing the head.
      if (end == pos || end == std::string::npos) break;
      std::string line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers[name] = value;
      }
      pos = end + 2;
    }
    return r;
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accepter_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  // Set only by the destructor; it ends accept_loop, wait_for_release and pause.
  bool stopping_ = false;
  bool released_flag_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::vector<RawRequest> requests_;
};

}  // namespace testsupport
