// Keeps one running copy of the program: a second start hands its arguments
// and working directory to the first and exits with status 0.
//
// The first copy listens on a Unix socket in a per-user private directory
// ($XDG_RUNTIME_DIR/<identifier>, else the data directory, mode 0700); see
// handover.hpp for what travels over it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "single_instance/handover.hpp"

namespace single_instance {

// Arguments are the second copy's whole command line, program name first.
using Callback =
    std::function<void(shell::AppHandle& app, std::vector<std::string> args, std::string working_directory)>;

inline constexpr std::string_view kSocketName = "single-instance.sock";

// Where the socket lives for `identifier`: $XDG_RUNTIME_DIR/<identifier> when
// that variable names an absolute path, else `data_dir`.
std::filesystem::path socket_dir(std::string_view identifier, const std::filesystem::path& data_dir);

class Guard : public shell::Plugin {
 public:
  explicit Guard(Callback on_second_instance) : callback_(std::move(on_second_instance)) {}
  ~Guard() override;
  std::string_view name() const override { return "single-instance"; }

  // Hands over to a running copy and ends this process with status 0, or
  // becomes the running copy and starts listening.
  shell::Result<void> on_build(shell::AppHandle& app, const shell::AppContext& context) override;
  // Releases the socket so the restarted program can take it, and waits for
  // the second starts already taken to be delivered.
  void before_restart() override;

  // Also told of every second start, on the same worker and just before the
  // callback (the URL-scheme handler reads the links in its arguments here).
  void add_observer(Callback observer);

  // How long a second copy waits for the running copy's acknowledgement.
  void set_handover_timeout(std::chrono::milliseconds timeout) { handover_timeout_ = timeout; }

 private:
  void deliver(shell::AppHandle& app, std::vector<std::string> args, std::string working_directory);
  void delivery_done();

  Callback callback_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int in_flight_ = 0;  // deliveries started and not yet finished
  std::vector<Callback> observers_;
  std::unique_ptr<Listener> listener_;
  std::chrono::milliseconds handover_timeout_{5000};
};

}  // namespace single_instance
