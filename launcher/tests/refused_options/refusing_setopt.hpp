// Lets a test make this program's libcurl refuse one option the way a
// libcurl older than the option does: curl_easy_setopt answers
// CURLE_UNKNOWN_OPTION and the handle stays as it was. The libcurl the tests
// run on takes every option the clients set, so this is the only way to see
// what they do with a refusal.
#pragma once

#include <curl/curl.h>

namespace refusing_setopt {

// While one lives, `option` is refused every time it is set after the first
// `taken` times; every other option goes on to libcurl unchanged.
class Refusal {
 public:
  explicit Refusal(CURLoption option, int taken = 0);
  ~Refusal();
  Refusal(const Refusal&) = delete;
  Refusal& operator=(const Refusal&) = delete;

  // How often the option was refused so far.
  int refused() const;
};

}  // namespace refusing_setopt
