// Temporary folders, files and tool runs for the game module's tests.
#pragma once

#include "support/test_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace launcher::testing {

namespace fs = std::filesystem;

using qb::testing::read_all;
using qb::testing::TempDir;

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}


inline mode_t permission_bits(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs a shell command line; true when it exits 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs a Python program (given as text) with the arguments appended.
inline bool run_python(const fs::path& scratch, const std::string& program, const std::string& args = "") {
  auto script = scratch / "make_fixture.py";
  write_file(script, program);
  // The system's interpreter: version-manager shims take seconds to start.
  std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  return run(python + " '" + script.string() + "' " + args);
}

// A game folder with an executable script at the executable's place; the
// script records its token, working folder and arguments in `record`.
inline fs::path make_game(const fs::path& folder, const fs::path& record) {
  auto exe = folder / "client.app/Contents/MacOS/Quillbay in Velmo";
  write_file(exe,
             "#!/bin/sh\n"
             "{ printf 'token=%s\\n' \"${QUILLBAY_PLAYTOKEN-<unset>}\"; printf 'pwd=%s\\n' \"$(pwd)\";"
             " printf 'argc=%s\\n' \"$#\"; } > '" +
                 record.string() + "'\n");
  fs::permissions(exe, fs::perms(0755));
  return exe;
}

}  // namespace launcher::testing
