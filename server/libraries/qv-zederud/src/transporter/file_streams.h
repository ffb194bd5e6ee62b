#pragma once
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "transporter/interrupt.h"
#include "transporter/streams.h"

// Byte streams over local files (POSIX descriptors, closed on exec).
namespace qv_zederud::transporter {

class FileReader final : public ByteReader {
 public:
  static Result<std::unique_ptr<FileReader>> open(const std::string& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Writes a local file in place: create() makes a regular file (0600, truncating
// one that exists, never following a symbolic link), so it suits working files
// such as staging files, not targets that others may read while they are
// written. Small writes are gathered in a buffer. abort(), or destruction before
// shutdown(), removes the file.
class FileWriter final : public ByteWriter {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  static Result<std::unique_ptr<FileWriter>> create(const std::string& path);
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  Status write(const char* data, std::size_t size) override;
  // Hands what is buffered to the operating system (no fsync: working files).
  Status flush() override;
  // Flushes and closes; the file is complete.
  Status shutdown() override;
  void abort() override;

 private:
  FileWriter(int fd, std::string path, dev_t device, ino_t inode);
  Status write_fully(const char* data, std::size_t size);
  void remove_file() const;

  int fd_;
  std::string path_;
  dev_t device_;
  ino_t inode_;
  interrupt::Leftover leftover_;  // until complete or removed
  WriteBuffer buffer_{kBufferSize};
  bool finished_ = false;
};

}  // namespace qv_zederud::transporter
