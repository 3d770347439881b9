// Real peers for the self-updater's tests: minisign keys and signatures made
// by the minisign command, a test CA and server certificate made by openssl,
// update packages made by tar, and a loopback HTTPS server.
#pragma once

#include "support/test_files.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qb::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs a shell command; its output goes to `log` in the working folder.
inline void run(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc != 0) throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + command);
}

inline std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}


// A key pair made with `minisign -G -W` (no password).
struct MinisignKey {
  fs::path public_file, secret_file;
  std::string public_text;    // the public-key file
  std::string public_base64;  // what the configuration holds
};

inline MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
  run("minisign -G -W -p " + quote(key.public_file) + " -s " + quote(key.secret_file) + " >/dev/null 2>&1");
  key.public_text = read_file(key.public_file);
  key.public_base64 = base64(key.public_text);
  return key;
}

enum class SignatureKind { prehashed, legacy };

// The .minisig text for `file`, made with `minisign -S` (-l for legacy).
inline std::string minisign_sign(const MinisignKey& key, const fs::path& file, SignatureKind kind,
                                 const std::string& trusted_comment = "quillbay test release") {
  fs::path out = file.string() + (kind == SignatureKind::legacy ? ".legacy" : "") + ".minisig";
  run("minisign -S " + std::string(kind == SignatureKind::legacy ? "-l " : "") + "-s " + quote(key.secret_file) +
      " -m " + quote(file) + " -x " + quote(out) + " -t '" + trusted_comment + "' >/dev/null 2>&1");
  return read_file(out);
}

// A gzip tar holding `content` as `quillbay-launcher`, made with GNU tar.
inline std::string make_package(const fs::path& dir, const std::string& content, const std::string& name = "package") {
  fs::path src = dir / (name + "-src");
  fs::create_directories(src);
  write_file(src / "quillbay-launcher", content);
  fs::permissions(src / "quillbay-launcher", fs::perms(0755));
  fs::path out = dir / (name + ".tar.gz");
  run("tar -C " + quote(src) + " -czf " + quote(out) + " quillbay-launcher");
  return read_file(out);
}

// A test CA and a certificate for 127.0.0.1 signed by it (openssl).
struct TestTls {
  fs::path ca_cert, server_cert, server_key;
};

inline TestTls make_test_tls(const fs::path& dir) {
  TestTls tls{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
  write_file(ext,
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
             "extendedKeyUsage=serverAuth\n");
  const std::string quiet = " >/dev/null 2>&1";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + quote(ca_key) + " -out " +
      quote(tls.ca_cert) + " -days 2 -subj '/CN=Quillbay Test CA'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" + quiet);
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + quote(tls.server_key) +
      " -out " + quote(csr) + " -subj /CN=127.0.0.1" + quiet);
  run("openssl x509 -req -in " + quote(csr) + " -CA " + quote(tls.ca_cert) + " -CAkey " + quote(ca_key) +
      " -CAcreateserial -out " + quote(tls.server_cert) + " -days 2 -extfile " + quote(ext) + quiet);
  return tls;
}

// A loopback HTTPS server on a port that the OS picks; stops when destroyed.
// Handlers that must stall call hold(), which returns when the server stops.
class HttpsHost {
 public:
  explicit HttpsHost(const TestTls& tls) : server_(tls.server_cert.c_str(), tls.server_key.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("the test HTTPS server could not load its certificate");
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test HTTPS server could not bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpsHost() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // Blocks the calling handler until the server stops.
  void hold() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return stopping_; });
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
};

// A TCP listener that never accepts: the kernel completes the connection,
// and then nothing is ever said (no TLS handshake).
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("the silent listener could not start");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qb::testing
