// A throw-away certificate authority and a server certificate for 127.0.0.1,
// made with the openssl command once per process in a private temp folder.
#pragma once

#include "support/test_files.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

using qb::testing::read_all;
using qb::testing::TempDir;

inline void run_or_throw(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + command);
}

struct TestCa {
  std::filesystem::path ca_cert;      // PEM: the authority the client trusts
  std::filesystem::path server_cert;  // PEM: 127.0.0.1 and localhost, signed by it
  std::filesystem::path server_key;

  // The process-wide one; made on first use.
  static const TestCa& get() {
    static TempDir dir;
    static TestCa ca = make(dir.path());
    return ca;
  }

 private:
  static TestCa make(const std::filesystem::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    std::string d = dir.string();
    run_or_throw("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                 "'/CN=Quillbay Test CA' -keyout " + d + "/ca.key -out " + d + "/ca.pem"
                 " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run_or_throw("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' "
                 "-keyout " + d + "/server.key -out " + d + "/server.csr");
    std::string ext = d + "/server.ext";
    run_or_throw("printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
                 "extendedKeyUsage=serverAuth\\n' > " + ext);
    run_or_throw("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -extfile " + ext + " -out " + d + "/server.pem");
    return ca;
  }
};

}  // namespace testsupport
