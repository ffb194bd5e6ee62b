#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_common/files.h"
#include "transporter/interrupt.h"
#include "transporter/streams.h"

// Local files: the one way a file is opened to be read, the reader over it, and
// the writer of working files (POSIX descriptors, closed on exec).
namespace qv_zederud::transporter {

// The one checked open of a local file to read, shared with the launcher.
using qv_common::files::open_local_file;
using qv_common::files::OpenedFile;
using qv_common::files::OpenFailure;
using qv_common::files::Pipes;

// Reads a local file from its start; read_at reads it anywhere.
class LocalFileReader final : public RandomAccessReader {
 public:
  // Opens `path` with open_local_file. Failures read "could not open '{path}':
  // ..." and "could not read '{path}': ...".
  static Result<std::unique_ptr<LocalFileReader>> open(const std::string& path);
  // Reads a file already opened; a failed read is an I/O error whose message
  // starts with `read_failure` (which names the file).
  LocalFileReader(OpenedFile file, std::string read_failure);

  Result<std::size_t> read(char* buffer, std::size_t size) override;
  int file_descriptor() const override { return fd_.get(); }
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override;

 private:
  qv_common::files::UniqueFd fd_;
  std::uint64_t size_;
  std::string read_failure_;
};

// What becomes of the bytes of a working file once written.
enum class Writeback {
  // Left to the page cache: a file read again soon (a staged source).
  Cached,
  // Sent to the disk as they come and dropped from the page cache once there:
  // an output that is only moved into place or copied out. The closing fsync
  // then has little left, and the page cache does not grow by the whole
  // output, which costs the writer more than the writing once the cache must
  // be reclaimed for it (6 GB written in 8 MiB steps on the development
  // machine: 19 to 20 s of system time cached, 3 s written behind). Writes
  // that bypass the page cache (O_DIRECT, from one buffer or two taking turns)
  // were no faster there (bench/file_write_bench): its disk keeps a volatile
  // cache of its own, which they only reach sooner, and the closing fsync
  // waits for that cache as long.
  Behind,
};

// Writes a local working file in place: create() makes a new regular file
// (0600, exclusively: whatever is at the name, a file, a link or a device, is
// refused and left as it was), so it suits
// working files such as staging files, not targets that others may read while
// they are written (those take a hidden sibling renamed into place: the local
// store's writer). Small writes are gathered in a buffer. abort(), or
// destruction before shutdown(), removes the file.
class WorkingFileWriter final : public ByteWriter {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // Writeback::Behind starts writing each step back once it is written, and
  // waits for a step and drops it from the page cache a few steps later.
  static constexpr std::uint64_t kWritebackStep = 8 << 20;
  static constexpr std::uint64_t kWritebackLag = 4 * kWritebackStep;

  static Result<std::unique_ptr<WorkingFileWriter>> create(const std::string& path,
                                                           Writeback writeback = Writeback::Cached);
  ~WorkingFileWriter() override;
  WorkingFileWriter(const WorkingFileWriter&) = delete;
  WorkingFileWriter& operator=(const WorkingFileWriter&) = delete;

  Status write(const char* data, std::size_t size) override;
  // Hands what is buffered to the operating system (no fsync: working files).
  Status flush() override;
  // Flushes and closes; the file is complete.
  Status shutdown() override;
  void abort() override;

 private:
  WorkingFileWriter(int fd, std::string path, dev_t device, ino_t inode, Writeback writeback);
  Status put(const char* data, std::size_t size);
  Status write_behind();
  void remove_file() const;

  int fd_;
  std::string path_;
  dev_t device_;
  ino_t inode_;
  Writeback writeback_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;     // bytes whose writeback has been started
  std::uint64_t dropped_ = 0;     // bytes on the disk and out of the page cache
  interrupt::Leftover leftover_;  // until complete or removed
  WriteBuffer buffer_{kBufferSize};
  bool finished_ = false;
};

}  // namespace qv_zederud::transporter
