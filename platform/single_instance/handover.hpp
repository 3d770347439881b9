// The local socket over which a second start hands its arguments and working
// directory to the running copy.
//
// Wire form, both ways over a Unix stream socket: the second copy sends one
// message, a 4-byte big-endian length and that many bytes of payload; the
// payload is a list of strings, each a 4-byte big-endian length and its
// bytes: the working directory first, then the arguments. The running copy
// answers with the one byte kAck once it has taken the message.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace single_instance {

inline constexpr std::uint32_t kMaxMessageBytes = 1 << 20;
inline constexpr char kAck = 0x06;

struct Message {
  std::vector<std::string> args;
  std::string working_directory;
};

// The payload (without the outer length).
std::string encode_payload(const Message& message);
// Reads a payload; fails on truncation, trailing bytes or a string that
// claims more bytes than are there.
qb::Result<Message> decode_payload(std::string_view payload);

// Only a peer running as our own user is trusted.
bool trusted_peer(uid_t peer, uid_t self);
// The user id of the process at the other end of a connected Unix socket.
qb::Result<uid_t> peer_uid(int fd);

// Creates `dir` (and its parents) if needed, then makes sure it is a real
// directory owned by us with mode 0700.
qb::Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Sends `message` to a copy listening at `socket_path` and waits for its
// acknowledgement. true: a running copy took it; false: nothing listens
// there (no socket file, or a stale one from a crashed run).
qb::Result<bool> forward(const std::filesystem::path& socket_path, const Message& message,
                         std::chrono::milliseconds timeout);

// Listens at a socket path and hands each trusted message to a handler, on
// its own thread, after acknowledging it.
class Listener {
 public:
  using Handler = std::function<void(Message)>;

  // Binds `socket_path`, first removing a socket file that nothing answers
  // on any more. Fails when the path is taken by a live listener.
  static qb::Result<std::unique_ptr<Listener>> start(const std::filesystem::path& socket_path, Handler handler,
                                                     std::chrono::milliseconds read_timeout);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Stops accepting, closes the socket and removes its file. Idempotent.
  void stop();

 private:
  Listener(std::filesystem::path path, int listen_fd, int wake_fd[2], Handler handler,
           std::chrono::milliseconds read_timeout);
  void run();
  void serve(int fd);

  std::filesystem::path path_;
  int listen_fd_;
  int wake_read_, wake_write_;
  Handler handler_;
  std::chrono::milliseconds read_timeout_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace single_instance
