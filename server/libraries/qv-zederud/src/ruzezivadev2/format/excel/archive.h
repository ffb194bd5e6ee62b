#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qv_zederud/error.h"

// The zip container of a workbook: named parts, inflated on demand with a
// bound on the bytes each part may inflate to.
namespace qv_zederud::ruzezivadev2::format::excel {

// Random-access bytes of an archive: a local file or a buffer in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `n` bytes at `offset`; the count read (0 past the end), or -1
  // on a read error.
  virtual std::int64_t read_at(std::uint64_t offset, void* out, std::size_t n) = 0;
};

// A local file, opened now (failure: `Io`).
Result<std::unique_ptr<ByteSource>> open_file_source(const std::string& path);
// `size` bytes at `data`, kept alive by `owner`.
std::unique_ptr<ByteSource> memory_source(const std::uint8_t* data, std::size_t size,
                                          std::shared_ptr<const void> owner);

class Archive {
 public:
  // Reads the archive's directory; a file that is not a zip archive, or one
  // cut short, fails with `Excel`.
  static Result<Archive> open(std::unique_ptr<ByteSource> source);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Part names compare without regard to case, as the package format asks.
  bool contains(std::string_view name);

  // Inflates the part `name` (one at a time per archive). A part declared or
  // found to inflate past `limit` bytes fails with `Excel`, as do damaged
  // data and a checksum mismatch at the end.
  class Reader {
   public:
    Reader(Reader&&) noexcept;
    ~Reader();
    // Up to `n` bytes into `out`; 0 at the end of the part.
    Result<std::size_t> read(char* out, std::size_t n);

   private:
    friend class Archive;
    struct State;
    explicit Reader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  Result<Reader> open_part(std::string_view name, std::uint64_t limit);

 private:
  struct State;
  explicit Archive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv_zederud::ruzezivadev2::format::excel
