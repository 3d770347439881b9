// The single-instance guard with real processes and real sockets.
#include "single_instance/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "single_instance/handover.hpp"

// Holds the test's own environment, which the probe's environment is copied from.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using single_instance::Message;

// The probe program, started with pipes on its standard input and output.
class Probe {
 public:
  // The child gets the current environment minus XDG_RUNTIME_DIR and PROBE_DATA_DIR, plus the
  // given pairs, so each test decides where the socket lives. argv[0] is the probe binary's path.
  Probe(std::vector<std::string> args, const std::map<std::string, std::string>& env, const fs::path& cwd) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (key != "XDG_RUNTIME_DIR" && key != "PROBE_DATA_DIR") env_strings.push_back(kv);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    args.insert(args.begin(), QB_SINGLE_INSTANCE_PROBE);
    std::vector<char*> argv, envp;
    // These pointers point into the strings in args and env_strings, which stay alive until execve
    // runs in the child.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the exec'd child; the dup2 copies onto 0 and 1
    // do not carry the flag.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // Exit code 126 means chdir failed and 127 means execve failed, so these setup failures stay
      // apart from the probe's own statuses.
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // A child that has not been reaped is killed and waited for, so no probe outlives its test.
  ~Probe() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }

  // The next line of output, or "" after 10 s or at end of output.
  std::string line() {
    // Text is gathered in buffer_ until a newline appears. Leftover text after that newline stays
    // buffered for the next call.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{stdout_, POLLIN, 0};
      // Both a timeout (0) and a poll error (-1) end the wait with "".
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[512];
      ssize_t n = ::read(stdout_, buf, sizeof buf);
      // A read of 0 means the child closed its output, usually by exiting.
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Exit status, or -1 when it did not exit normally within 10 s.
  int wait_exit() {
    // 1000 polls of 10 ms give about 10 s; WNOHANG keeps each check from blocking.
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // A death by signal gives -1, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  void close_stdin() {
    ::close(stdin_);
    stdin_ = -1;
  }
  // SIGKILL gives the probe no chance to remove its socket, which leaves a stale one behind.
  void crash() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp makes a unique directory. run is the runtime directory, and elsewhere serves as
    // another working directory.
    char tmpl[] = "/tmp/qb-single-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    runtime_ = root_ / "run";
    fs::create_directories(runtime_);
    fs::create_directories(root_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(root_); }
  // Only XDG_RUNTIME_DIR is set; Probe drops any inherited value first.
  std::map<std::string, std::string> env() const { return {{"XDG_RUNTIME_DIR", runtime_.string()}}; }

  fs::path root_, runtime_;
};

TEST_F(SingleInstance, SecondStartHandsOverItsArgumentsAndExitsZero) {
  Probe first({"first"}, env(), root_);
  ASSERT_EQ(first.line(), "ready");
  const fs::path dir = runtime_ / "probe.identifier";
  struct stat st {};
  // lstat checks the path itself, so a symlink would not pass as the directory.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second copy starts from another directory with an argument that holds a space, to show
  // that the arguments and the working directory are passed on unchanged.
  Probe second({"vardlen://play?token=abc", "two words"}, env(), root_ / "elsewhere");
  EXPECT_EQ(second.wait_exit(), 0);
  // Expected format: "second", a JSON array of the full argv including argv[0], then the second
  // copy's working directory.
  EXPECT_EQ(first.line(), "second [\"" + std::string(QB_SINGLE_INSTANCE_PROBE) +
                              "\",\"vardlen://play?token=abc\",\"two words\"] " + (root_ / "elsewhere").string());
  EXPECT_EQ(second.line(), "");  // it never became a running copy

  // The probe is expected to exit once its input ends; its status and the removed socket are then
  // checked.
  first.close_stdin();
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(dir / "single-instance.sock"));  // released on the way out
}

TEST_F(SingleInstance, StaleSocketFromACrashDoesNotBlockTheNextStart) {
  const fs::path socket = runtime_ / "probe.identifier" / "single-instance.sock";
  {
    Probe crashed({}, env(), root_);
    ASSERT_EQ(crashed.line(), "ready");
    crashed.crash();
  }
  // symlink_status tests for the socket entry itself, whatever its type.
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));

  // Despite the stale socket, next must become the running copy, and a later start must be handed
  // to it.
  Probe next({}, env(), root_);
  ASSERT_EQ(next.line(), "ready");
  Probe third({"x"}, env(), root_);
  EXPECT_EQ(third.wait_exit(), 0);
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(next.line().rfind("second ", 0), 0u);
}

TEST_F(SingleInstance, WithoutRuntimeDirTheDataDirHoldsTheSocket) {
  const fs::path data = root_ / "data";
  // Probe removes XDG_RUNTIME_DIR, so only PROBE_DATA_DIR is set, and the socket is expected
  // directly inside it.
  Probe first({}, {{"PROBE_DATA_DIR", data.string()}}, root_);
  ASSERT_EQ(first.line(), "ready");
  EXPECT_TRUE(fs::exists(fs::symlink_status(data / "single-instance.sock")));
  Probe second({"y"}, {{"PROBE_DATA_DIR", data.string()}}, root_);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(first.line().rfind("second ", 0), 0u);
}

TEST(SingleInstancePeer, OnlyOurOwnUserIsTrusted) {
  // Only equal uids pass, root included; root and an ordinary uid do not trust each other in
  // either order.
  EXPECT_TRUE(single_instance::trusted_peer(1000, 1000));
  EXPECT_TRUE(single_instance::trusted_peer(0, 0));
  EXPECT_FALSE(single_instance::trusted_peer(0, 1000));
  EXPECT_FALSE(single_instance::trusted_peer(1000, 0));
  EXPECT_FALSE(single_instance::trusted_peer(1001, 1000));

  int pair[2];
  // Both ends of a socketpair belong to this process, so the peer uid must equal our effective
  // uid.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto uid = single_instance::peer_uid(pair[0]);
  ASSERT_TRUE(uid) << uid.error();
  EXPECT_EQ(*uid, ::geteuid());
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(SingleInstancePayload, RoundTripsAndRejectsDamagedMessages) {
  // An empty argument and one with an embedded NUL check that encoding keeps exact lengths rather
  // than stopping at a NUL.
  Message m{{"prog", "", std::string("a\0b", 3)}, "/work dir"};
  auto back = single_instance::decode_payload(single_instance::encode_payload(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->args, m.args);
  EXPECT_EQ(back->working_directory, m.working_directory);

  std::string good = single_instance::encode_payload(m);
  // Damaged inputs: empty, short by one byte, one extra byte, and four all-ones bytes with a
  // single byte after them.
  for (std::string bad :
       {std::string(), good.substr(0, good.size() - 1), good + "\x01", std::string("\xff\xff\xff\xff", 4) + "x"})
    EXPECT_FALSE(single_instance::decode_payload(bad)) << bad.size();
}

// A listener in a directory that everyone may enter, so that a process of
// another user can reach the socket and only the peer check keeps it out.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qb-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    socket_ = dir_ / "s.sock";
    auto l = single_instance::Listener::start(
        socket_, [this](Message m) { received_.set_value(std::move(m)); }, 500ms);
    ASSERT_TRUE(l) << l.error();
    listener_ = std::move(*l);
    ::chmod(socket_.c_str(), 0777);
  }
  void TearDown() override {
    // The listener is stopped before its directory and socket are deleted.
    listener_.reset();
    fs::remove_all(dir_);
  }
  bool received_within(std::chrono::milliseconds t) {
    // get_future may be called only once per promise, so each test can use this only once.
    return received_.get_future().wait_for(t) == std::future_status::ready;
  }

  fs::path dir_, socket_;
  std::promise<Message> received_;
  std::unique_ptr<single_instance::Listener> listener_;
};

TEST_F(ListenerTest, AnotherUsersMessageIsDroppedUnanswered) {
  // Only root can switch a process to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first, because after setuid drops root the process can no longer change
    // its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    auto r = single_instance::forward(socket_, Message{{"prog", "vardlen://play?token=x"}, "/"}, 2s);
    // Exit 0 means forward reported true and 11 means false. 12 means an error that did not happen
    // while connecting, and 13 means it could not connect.
    if (r) ::_exit(*r ? 0 : 11);
    // It connected and was closed on without an answer (13: it could not connect).
    ::_exit(r.error().find("connecting") == std::string::npos ? 12 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 12);
  // The dropped message must never reach the callback.
  EXPECT_FALSE(received_within(200ms));
}

TEST_F(ListenerTest, OversizedMessageIsDroppedAndTheListenerGoesOn) {
  // A raw client sends only a header and no body.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char header[4] = {0x7f, 0, 0, 0};  // claims 2 GiB
  ASSERT_EQ(::send(fd, header, 4, MSG_NOSIGNAL), 4);
  char ack = 0;
  EXPECT_EQ(::recv(fd, &ack, 1, 0), 0);  // closed without an answer
  ::close(fd);

  // A normal forward after the dropped one must still succeed, which shows the listener kept
  // serving.
  auto r = single_instance::forward(socket_, Message{{"prog"}, "/"}, 2s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(received_within(2s));
}

TEST(SingleInstanceForward, NothingListeningAnswersFalse) {
  // The directory does not exist. A missing listener is not an error: the result holds false.
  auto r = single_instance::forward("/tmp/qb-no-such-dir/none.sock", Message{{"p"}, "/"}, 1s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
}

}  // namespace
