// This program's own curl_easy_setopt. The clients' code is linked in from
// static libraries, so the linker binds their calls here rather than to
// libcurl; the real function is found with dlsym(RTLD_NEXT, ...).
#include "refusing_setopt.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if !defined(__x86_64__) && !defined(__aarch64__)
#error "curl_easy_setopt is passed on as one 64-bit value, which holds on x86-64 and aarch64 only"
#endif

namespace refusing_setopt {
namespace {

constexpr int kNone = -1;
std::atomic<int> refused_option{kNone};
std::atomic<int> left_to_take{0};
std::atomic<int> refusals{0};

using SetOpt = CURLcode (*)(CURL*, CURLoption, ...);

SetOpt real_setopt() {
  static const SetOpt real = [] {
    auto found = reinterpret_cast<SetOpt>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    if (!found) {
      std::fprintf(stderr, "libcurl's curl_easy_setopt was not found: %s\n", dlerror());
      std::abort();
    }
    return found;
  }();
  return real;
}

}  // namespace

Refusal::Refusal(CURLoption option, int taken) {
  refusals = 0;
  left_to_take = taken;
  refused_option = option;
}

Refusal::~Refusal() { refused_option = kNone; }

int Refusal::refused() const { return refusals; }

}  // namespace refusing_setopt

extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using namespace refusing_setopt;
  // Every option takes exactly one argument: a long, a pointer or a
  // curl_off_t. On x86-64 and aarch64 (Linux) each of them travels in one
  // 64-bit general register or stack slot, and variadic arguments are passed
  // as named ones are; so reading it as one 64-bit integer and passing that
  // on hands libcurl the very bits the caller passed, whatever the type.
  static_assert(sizeof(long) == 8 && sizeof(void*) == 8 && sizeof(curl_off_t) == 8);
  va_list args;
  va_start(args, option);
  const std::uint64_t value = va_arg(args, std::uint64_t);
  va_end(args);
  if (option == refused_option.load() && left_to_take.fetch_sub(1) <= 0) {
    ++refusals;
    return CURLE_UNKNOWN_OPTION;
  }
  return real_setopt()(curl, option, value);
}
