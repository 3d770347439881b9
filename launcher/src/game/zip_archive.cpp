/*
 * Opens a zip archive from a file descriptor through a libzip function source that reads with
 * pread through its own 8 KiB buffer. BufferedFile owns the descriptor and closes it when
 * destroyed. open_zip_archive deletes it directly on failures before the source exists, and after
 * that libzip deletes it through ZIP_SOURCE_FREE. callback answers each libzip command from the
 * shared BufferedFile state: position, cached window and last error.
 */
#include "zip_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace launcher {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

// The archive file as a zip source: pread at a position kept here, through
// one buffer.
struct BufferedFile {
  int fd;
  zip_uint64_t size = 0;
  // Logical read position. It moves independently of the cached window.
  zip_uint64_t position = 0;
  zip_uint64_t buffer_start = 0;  // file offset of buffer[0]
  std::vector<unsigned char> buffer;
  // Bytes valid in buffer from buffer_start; 0 means nothing is cached.
  std::size_t buffered = 0;
  zip_error_t error;

  explicit BufferedFile(int file) : fd(file) { zip_error_init(&error); }
  ~BufferedFile() {
    ::close(fd);
    zip_error_fini(&error);
  }

  zip_int64_t fail(int zip_code, int system_code = 0) {
    zip_error_set(&error, zip_code, system_code);
    // -1 tells libzip that the command failed; libzip then fetches the stored code with
    // ZIP_SOURCE_ERROR.
    return -1;
  }

  bool read_at(zip_uint64_t offset, unsigned char* out, std::size_t length, std::size_t& got) {
    for (;;) {
      // One pread per call: a short count is returned as is, and read loops for the rest.
      ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      got = static_cast<std::size_t>(n);
      return true;
    }
  }

  zip_int64_t read(unsigned char* out, zip_uint64_t length) {
    zip_uint64_t done = 0;
    // Never reads past the size from fstat.
    while (done < length && position < size) {
      // Example: with bytes 8192 to 16383 cached, 100 bytes at 16380 take 4 from the buffer, then
      // refill at 16384 and copy 96.
      if (position >= buffer_start && position < buffer_start + buffered) {
        std::size_t at = static_cast<std::size_t>(position - buffer_start);
        std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>(buffered - at, length - done));
        std::memcpy(out + done, buffer.data() + at, n);
        done += n;
        position += n;
        continue;
      }
      std::size_t got = 0;
      // The cached window is left untouched, so a later small read can still hit it.
      if (length - done >= buffer.size()) {  // a large read goes straight to the caller
        if (!read_at(position, out + done, static_cast<std::size_t>(length - done), got))
          return fail(ZIP_ER_READ, errno);
        // The file ended before size: a partial count is returned.
        if (got == 0) break;
        done += got;
        position += got;
        continue;
      }
      if (!read_at(position, buffer.data(), buffer.size(), got)) return fail(ZIP_ER_READ, errno);
      buffer_start = position;
      buffered = got;
      // buffered is 0 here, so the next round cannot hit the empty window.
      if (got == 0) break;
    }
    return static_cast<zip_int64_t>(done);
  }
};

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* file = static_cast<BufferedFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Each open restarts reading at the first byte.
      file->position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return file->read(static_cast<unsigned char*>(data), length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = file->size;
      st->comp_size = file->size;
      // The source describes the archive file as raw stored bytes. The entries inside are libzip's
      // business.
      st->comp_method = ZIP_CM_STORE;
      st->encryption_method = ZIP_EM_NONE;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file->error, data, length);
    case ZIP_SOURCE_FREE:
      // Runs the destructor, which closes the descriptor.
      delete file;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // The libzip helper decodes the seek arguments and refuses offsets outside 0 to size,
      // setting file->error.
      zip_int64_t to = zip_source_seek_compute_offset(file->position, file->size, data, length, &file->error);
      if (to < 0) return -1;
      file->position = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(file->position);
    case ZIP_SOURCE_SUPPORTS:
      // The -1 ends the list of supported commands.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      return file->fail(ZIP_ER_OPNOTSUPP);
  }
}

}  // namespace

qb::Result<ZipArchive> open_zip_archive(int fd) {
  // Takes the descriptor: every return closes it, either now or when libzip frees the source.
  auto* file = new BufferedFile(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because delete calls close, which may change it.
    int error = errno;
    delete file;
    zip_error_t e;
    zip_error_init_with_code(&e, ZIP_ER_READ);
    e.sys_err = error;
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return qb::fail(text);
  }
  file->size = static_cast<zip_uint64_t>(st.st_size);
  // Sized before the source exists, so read never sees an empty buffer.
  file->buffer.resize(kReadBuffer);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(callback, file, &error);
  if (!source) {
    delete file;
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return qb::fail(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);  // frees `file` too
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return qb::fail(text);
  }
  // On success the archive owns the source, and with it file.
  zip_error_fini(&error);
  return ZipArchive(archive);
}

}  // namespace launcher
