/*
 * Implements the socket handover described in handover.hpp. `encode_payload` and `decode_payload`
 * convert a `Message` to and from length-prefixed strings. `forward` is the second start's side:
 * it connects, sends one framed message and waits for the one-byte acknowledgement, all under a
 * single deadline. `Listener::start` binds the path, replacing a socket file nobody answers on,
 * and the constructor starts `run` on its own thread. `run` polls the listening socket and a wake
 * pipe, and serves connections one at a time: it checks the peer's uid, reads, decodes,
 * acknowledges, then calls the handler. `stop` writes to the pipe to end that loop, joins the
 * thread, closes every descriptor and removes the socket file.
 */
#include "handover.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace single_instance {
namespace {

using Clock = std::chrono::steady_clock;

// Reads `errno` itself, so it must be called before any other call can change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Writes the value most significant byte first: 300 becomes the bytes 00 00 01 2C.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

std::uint32_t get_u32(const char* p) {
  // Reading through unsigned char keeps bytes of 0x80 and above from being sign-extended before
  // the shifts.
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

qb::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // Rejects an empty path, and any path that leaves no room for the terminating NUL, which the
  // copy below includes: a 108-byte `sun_path` fits at most 107 path bytes.
  if (s.empty() || s.size() >= sizeof(addr.sun_path)) return qb::fail("single-instance socket path is too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out again on each pass, so retries after EINTR never stretch the
    // total wait. Less than one whole millisecond left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    // Ready also covers error or hang-up events; the following recv or send then reports them. A
    // return of 0 is a timeout, which the next pass turns into false.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Reads exactly `n` bytes; false on end of stream, error or timeout.
bool read_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < n) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    // Zero bytes means the peer closed before `n` bytes arrived.
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE that
    // would end the process.
    ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

// Owns one descriptor and closes it on every early return. `release` hands it on, after which the
// destructor leaves it open.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

// For working directory "/a" and args {"x"} the payload is 00 00 00 02 '/' 'a' 00 00 00 01 'x'.
// The working directory is always the first string, even when it is empty.
std::string encode_payload(const Message& message) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(message.working_directory.size()));
  out += message.working_directory;
  for (const auto& arg : message.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  return out;
}

qb::Result<Message> decode_payload(std::string_view payload) {
  std::vector<std::string> strings;
  std::size_t pos = 0;
  // Reads length-prefixed strings until the payload is used up. Leftover bytes too few for a
  // length, or a length larger than what remains, fail as truncation.
  while (pos < payload.size()) {
    if (payload.size() - pos < 4) return qb::fail("truncated handover message");
    std::uint32_t len = get_u32(payload.data() + pos);
    pos += 4;
    // Compares against the bytes remaining rather than computing pos + len, so a huge length
    // cannot overflow.
    if (len > payload.size() - pos) return qb::fail("truncated handover message");
    strings.emplace_back(payload.substr(pos, len));
    pos += len;
  }
  // Only an empty payload gets here, since any encoded message has at least the working
  // directory's 4-byte length.
  if (strings.empty()) return qb::fail("empty handover message");
  Message m;
  m.working_directory = std::move(strings.front());
  m.args.assign(std::make_move_iterator(strings.begin() + 1), std::make_move_iterator(strings.end()));
  return m;
}

bool trusted_peer(uid_t peer, uid_t self) { return peer == self; }

qb::Result<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // SO_PEERCRED gives the credentials the peer had when it connected. A failure is reported, and
  // `serve` then drops the connection.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return qb::fail(errno_text("SO_PEERCRED"));
  return cred.uid;
}

qb::Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // Succeeds without change when the directory already exists.
  std::filesystem::create_directories(dir, ec);
  if (ec) return qb::fail("cannot create " + dir.string() + ": " + ec.message());
  struct stat st {};
  // lstat does not follow a symlink, so a symlink in place of the directory fails the directory
  // check below.
  if (::lstat(dir.c_str(), &st) != 0) return qb::fail(errno_text(dir.c_str()));
  if (!S_ISDIR(st.st_mode)) return qb::fail(dir.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) return qb::fail(dir.string() + " belongs to another user");
  // chmod runs only when group or other bits are set: 0755 & 077 is 055, so it is changed to 0700,
  // while 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return qb::fail(errno_text(dir.c_str()));
  return qb::success();
}

qb::Result<bool> forward(const std::filesystem::path& socket_path, const Message& message,
                         std::chrono::milliseconds timeout) {
  auto addr = socket_address(socket_path);
  if (!addr) return qb::fail(addr.error());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd < 0) return qb::fail(errno_text("socket"));
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    // No socket file, or a file nothing accepts on: `false` tells the caller to become the running
    // copy itself.
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    return qb::fail(errno_text("connecting to the running copy"));
  }
  std::string payload = encode_payload(message);
  // The same limit `serve` enforces on the length header, so a listener never drops a message that
  // `forward` sent.
  if (payload.size() > kMaxMessageBytes) return qb::fail("arguments too long to hand over");
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  // One deadline covers both sending the frame and reading the acknowledgement.
  auto deadline = Clock::now() + timeout;
  if (!write_all(sock.fd, frame, deadline)) return qb::fail("cannot send to the running copy");
  char ack = 0;
  // An early close, a timeout or any byte other than kAck counts as no handover.
  if (!read_exact(sock.fd, &ack, 1, deadline) || ack != kAck)
    return qb::fail("the running copy did not acknowledge the handover");
  return true;
}

qb::Result<std::unique_ptr<Listener>> Listener::start(const std::filesystem::path& socket_path, Handler handler,
                                                      std::chrono::milliseconds read_timeout) {
  auto addr = socket_address(socket_path);
  if (!addr) return qb::fail(addr.error());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd < 0) return qb::fail(errno_text("socket"));
  auto* sa = reinterpret_cast<const sockaddr*>(&*addr);
  if (::bind(sock.fd, sa, sizeof(*addr)) != 0) {
    if (errno != EADDRINUSE) return qb::fail(errno_text("binding the single-instance socket"));
    // A socket file is there. If nothing answers on it, a crashed run left it.
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
      return qb::fail(socket_path.string() + " exists and is not a socket");
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.fd < 0) return qb::fail(errno_text("socket"));
    if (::connect(probe.fd, sa, sizeof(*addr)) == 0) return qb::fail("another copy is listening");
    if (errno != ECONNREFUSED) return qb::fail(errno_text("probing the single-instance socket"));
    // ENOENT is accepted because the file may have gone between the probe and the unlink.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return qb::fail(errno_text("removing stale socket"));
    if (::bind(sock.fd, sa, sizeof(*addr)) != 0) return qb::fail(errno_text("binding the single-instance socket"));
  }
  if (::listen(sock.fd, 16) != 0) return qb::fail(errno_text("listen"));
  int wake[2];
  // The wake pipe is the second descriptor `run` polls, so `stop` can end a poll that has no
  // timeout.
  if (::pipe2(wake, O_CLOEXEC) != 0) return qb::fail(errno_text("pipe"));
  // `release` hands the socket to the Listener, so the Fd guard no longer closes it. The
  // constructor then starts the accepting thread.
  return std::unique_ptr<Listener>(new Listener(socket_path, sock.release(), wake, std::move(handler), read_timeout));
}

Listener::Listener(std::filesystem::path path, int listen_fd, int wake_fd[2], Handler handler,
                   std::chrono::milliseconds read_timeout)
    : path_(std::move(path)),
      listen_fd_(listen_fd),
      wake_read_(wake_fd[0]),
      wake_write_(wake_fd[1]),
      handler_(std::move(handler)),
      read_timeout_(read_timeout) {
  // Started in the body, after every member has been initialized, because `run` reads them at
  // once.
  thread_ = std::thread([this] { run(); });
}

Listener::~Listener() { stop(); }

void Listener::stop() {
  // The first call sets the flag; any later call, including the one from the destructor, returns
  // here.
  if (stopped_.exchange(true)) return;
  char b = 1;
  (void)!::write(wake_write_, &b, 1);
  // Join is skipped when `stop` runs on the listener's own thread, for example from inside the
  // handler, because a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
  ::unlink(path_.c_str());
}

void Listener::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    // A timeout of -1 waits until a connection arrives or the wake pipe is written.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so once `stop` has run no further connection is served.
    if (fds[1].revents != 0 || stopped_) return;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Connections are served one after another on this thread, so a slow client can hold up the
      // next for up to `read_timeout_`.
      serve(fd);
      ::close(fd);
    }
  }
}

void Listener::serve(int fd) {
  // Nothing from a process of another user is read, let alone trusted.
  auto uid = peer_uid(fd);
  // The uid is checked before a single byte is read from the connection.
  if (!uid || !trusted_peer(*uid, ::geteuid())) return;
  auto deadline = Clock::now() + read_timeout_;
  char header[4];
  if (!read_exact(fd, header, 4, deadline)) return;
  std::uint32_t len = get_u32(header);
  // A header larger than 1 << 20 bytes (1 MiB) is dropped before any buffer is allocated for it.
  if (len > kMaxMessageBytes) return;
  std::string payload(len, '\0');
  if (!read_exact(fd, payload.data(), len, deadline)) return;
  auto message = decode_payload(payload);
  if (!message) return;
  // The acknowledgement goes out before the handler runs, so the second copy can exit without
  // waiting for the handling. If it cannot be sent, the handler is not called.
  if (!write_all(fd, std::string_view(&kAck, 1), deadline)) return;
  try {
    handler_(std::move(*message));
  } catch (...) {
    // A failing handler must not end the listener.
  }
}

}  // namespace single_instance
