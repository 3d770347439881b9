// Opening a zip archive over a file read through a small buffer of our own:
// the zip reader seeks before every read of an entry, which a buffer in user
// space answers without a system call when the data is already there.
#pragma once

#include <zip.h>

#include <filesystem>
#include <memory>

#include "common/result.hpp"

namespace launcher {

struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;

// Takes `fd` (open for reading) in every case. Error: the zip reader's text.
qb::Result<ZipArchive> open_zip_archive(int fd);

}  // namespace launcher
