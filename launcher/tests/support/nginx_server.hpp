// A real nginx on 127.0.0.1 serving a folder over HTTPS with the test CA's
// certificate. One process (no master), killed when the test process dies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_ca.hpp"

namespace testsupport {

// A port that was free a moment ago.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

inline bool can_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

class NginxServer {
 public:
  // `extra` goes into the server block, e.g. "limit_rate 4m;".
  explicit NginxServer(const std::string& extra = "") {
    const TestCa& ca = TestCa::get();
    std::filesystem::create_directories(dir_ / "www");
    std::filesystem::create_directories(dir_ / "tmp");
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      std::string d = dir_.path().string();
      std::ofstream(dir_ / "nginx.conf") << "user root;\nmaster_process off;\nworker_processes 1;\n"
          << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
          << "events { worker_connections 64; }\n"
          << "http {\n  log_format served '$status $body_bytes_sent \"$http_range\"';\n"
          << "  access_log " << d << "/access.log served;\n  default_type application/octet-stream;\n"
          << "  client_body_temp_path " << d << "/tmp;\n  proxy_temp_path " << d << "/tmp;\n"
          << "  fastcgi_temp_path " << d << "/tmp;\n  uwsgi_temp_path " << d << "/tmp;\n"
          << "  scgi_temp_path " << d << "/tmp;\n"
          << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
          << "    ssl_certificate " << ca.server_cert.string() << ";\n"
          << "    ssl_certificate_key " << ca.server_key.string() << ";\n"
          << "    root " << d << "/www;\n    " << extra << "\n  }\n}\n";
      pid_ = fork();
      if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execlp("nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-g", "daemon off;",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < until) {
        if (can_connect(port_)) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // it failed, e.g. the port was taken
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop();
    }
    throw std::runtime_error("nginx did not start");
  }
  ~NginxServer() { stop(); }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // The folder that is served as "/".
  std::filesystem::path root() const { return dir_ / "www"; }

  // One line of the access log: what a finished request was answered with.
  struct Served {
    int status = 0;
    std::uint64_t body_bytes = 0;  // as far as nginx got before the client went away
    std::string range;             // the Range header, "-" when there was none
  };
  // The requests nginx has finished so far, in the order it finished them.
  std::vector<Served> served() const {
    std::vector<Served> out;
    std::ifstream log(dir_ / "access.log");
    for (std::string line; std::getline(log, line);) {
      Served s;
      std::istringstream fields(line);
      fields >> s.status >> s.body_bytes;
      auto open = line.find('"'), close = line.rfind('"');
      if (open != std::string::npos && close > open) s.range = line.substr(open + 1, close - open - 1);
      out.push_back(s);
    }
    return out;
  }

  // Writes `content` at `url_path` under the served folder.
  void put(const std::string& url_path, const std::string& content) const {
    auto file = root() / url_path.substr(1);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport
