// Zip archives for the unpacking tests, made at test time by real tools:
// Info-ZIP `zip` for trees from disk, Python's zipfile for crafted entries.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "game_test_support.hpp"

namespace launcher::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  // The whole Unix st_mode recorded for the entry (type and permission
  // bits); none: the entry is recorded as made on MS-DOS, without a mode.
  std::optional<unsigned> mode = 0100644;
};

inline ZipEntry zip_file(std::string name, std::string content, unsigned mode = 0100644) {
  return {std::move(name), std::move(content), mode};
}
inline ZipEntry zip_dir(std::string name) { return {std::move(name), "", 040755}; }
inline ZipEntry zip_link(std::string name, std::string target) { return {std::move(name), std::move(target), 0120777}; }

inline std::string hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

struct ZipSpec {
  fs::path archive;
  std::vector<ZipEntry> entries;
};

// Writes each archive's entries in order with Python's zipfile (deflated),
// all in one run of the interpreter. Names may hold a NUL byte, which
// zipfile would cut off: such names are written with a stand-in byte and
// patched in the finished archive.
inline void make_zips(const fs::path& scratch, const std::vector<ZipSpec>& archives) {
  std::string spec;
  for (const auto& a : archives) {
    spec += "= " + hex(a.archive.string()) + "\n";
    for (const auto& e : a.entries)
      spec += hex(e.name) + " " + hex(e.content) + " " + (e.mode ? std::to_string(*e.mode) : "-") + "\n";
  }
  write_file(scratch / "entries.txt", spec);
  static const char* program = R"PY(
import sys, warnings, zipfile
warnings.simplefilter("ignore")
def write(archive, lines):
  patches = []
  with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    for line in lines:
        name_hex, content_hex, mode = line.split(" ")
        name = bytes.fromhex(name_hex)
        if b"\0" in name:
            stand_in = name.replace(b"\0", b"\x01")
            patches.append((stand_in, name))
            name = stand_in
        info = zipfile.ZipInfo(name.decode("utf-8"), date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        if mode == "-":
            info.create_system = 0
            info.external_attr = 0
        else:
            info.create_system = 3
            info.external_attr = int(mode) << 16
        z.writestr(info, bytes.fromhex(content_hex))
  if patches:
    data = open(archive, "rb").read()
    for old, new in patches:
        data = data.replace(old, new)
    open(archive, "wb").write(data)
current, lines = None, []
for line in open(sys.argv[1]).read().splitlines() + ["= "]:
    if line.startswith("= "):
        if current is not None:
            write(current, lines)
        current, lines = bytes.fromhex(line[2:]).decode(), []
    else:
        lines.append(line)
)PY";
  ASSERT_TRUE(run_python(scratch, program, "'" + (scratch / "entries.txt").string() + "'"));
}

inline void make_zip(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  make_zips(archive.parent_path(), {{archive, entries}});
}

}  // namespace launcher::testing
