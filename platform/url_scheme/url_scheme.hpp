// The URL-scheme handler: reports the links the program was opened with and
// announces later ones as the event "deep-link://new-url".
//
// On Linux the desktop starts the program with the link as an argument, so
// "opened with" means the program's arguments that parse as URLs of a
// configured scheme. A link given to a second copy reaches the running copy
// through the single-instance guard and is announced there.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/app.hpp"
#include "url_scheme/url.hpp"

namespace url_scheme {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The arguments (program name skipped) that parse as URLs of one of
// `schemes`, in argument order.
std::vector<url::Url> links_in_arguments(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// The schemes configured under plugins."deep-link".desktop.schemes.
qb::Result<std::vector<std::string>> configured_schemes(const shell::Config& config);

class Handler : public shell::Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }

  // Reads the configured schemes and subscribes to the single-instance
  // guard's second starts.
  shell::Result<void> on_build(shell::AppHandle& app, const shell::AppContext& context) override;

  // The URLs the program was opened with: a list, none (nullopt), or an
  // error when the handler has no usable configuration.
  qb::Result<std::optional<std::vector<url::Url>>> get_current();

  // Links from a second start's arguments. Until get_current() has been
  // asked they join the opened-with list (nobody listens yet); afterwards
  // they are announced as "deep-link://new-url".
  void on_second_start(shell::AppHandle& app, const std::vector<std::string>& args);

  // A link is delivered once: a restart (after a self-update) must not
  // deliver the links the program was started with again.
  void edit_restart_arguments(std::vector<std::string>& args) const override;

 private:
  mutable std::mutex mutex_;
  bool built_ = false;
  std::string config_error_;
  std::vector<std::string> schemes_;
  std::vector<url::Url> opened_with_;
  bool reported_ = false;
};

}  // namespace url_scheme
