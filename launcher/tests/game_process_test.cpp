/*
 * Tests start_game and wait_for_game_exit using small shell scripts in temporary folders: the
 * child inherits only its standard streams, start failures report the system's error text, and
 * waiting resumes after a signal interrupts it.
 */
#include "game/game_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "game_test_support.hpp"

namespace launcher {
namespace {

using namespace launcher::testing;

// The script lists /proc/self/fd, so this check needs Linux.
TEST(GameProcess, InheritsOnlyTheStandardStreams) {
  TempDir dir;
  auto exe = dir / "folder/game";
  auto record = dir / "fds.txt";
  // Lists its open descriptors (the listing's own directory handle shows too).
  write_file(exe, "#!/bin/sh\nexec ls /proc/self/fd > '" + record.string() + "'\n");
  fs::permissions(exe, fs::perms(0755));
  // As another thread might: a descriptor without close-on-exec.
  int opened = ::open("/dev/null", O_RDONLY);
  // Descriptor 100 lacks close-on-exec, so it reaches the child unless start_game closes it.
  int leaky = ::dup2(opened, 100);
  ::close(opened);
  ASSERT_EQ(leaky, 100);

  auto game = start_game(exe, std::nullopt);
  ASSERT_TRUE(game.ok()) << game.error();
  ASSERT_TRUE(wait_for_game_exit(*game).ok());
  ::close(leaky);
  EXPECT_EQ(read_all(record), "0\n1\n2\n3\n");  // 3: the listing's own handle
}

// A file without exec bits, a missing file and a missing folder each give the errno text.
TEST(GameProcess, StartFailuresCarryTheSystemText) {
  TempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\n");
  fs::permissions(dir / "not-executable", fs::perms(0644));
  struct Case {
    fs::path program;
    const char* error;
  } cases[] = {{dir / "not-executable", "Permission denied"},
               {dir / "missing", "No such file or directory"},
               {dir / "gone/game", "No such file or directory"}};
  for (const auto& c : cases) {
    auto game = start_game(c.program, std::nullopt);
    ASSERT_FALSE(game.ok()) << c.program;
    EXPECT_EQ(game.error(), c.error) << c.program;
  }
}

// The script runs 0.3 s and SIGUSR1 arrives at 0.1 s, so at least 250 ms elapsed shows the wait
// resumed after EINTR instead of returning early.
TEST(GameProcess, WaitRetriesAfterASignalInterruptsIt) {
  TempDir dir;
  auto exe = dir / "game";
  write_file(exe, "#!/bin/sh\nsleep 0.3\n");
  fs::permissions(exe, fs::perms(0755));
  auto game = start_game(exe, std::nullopt);
  ASSERT_TRUE(game.ok());
  // A handler without SA_RESTART makes waitpid return EINTR.
  struct sigaction action {}, previous {};
  action.sa_handler = [](int) {};
  ::sigaction(SIGUSR1, &action, &previous);
  // Targets this thread, the one blocked in the wait, rather than the whole process.
  pthread_t waiter = ::pthread_self();
  std::thread poker([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(waiter, SIGUSR1);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_game_exit(*game).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  poker.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace launcher
