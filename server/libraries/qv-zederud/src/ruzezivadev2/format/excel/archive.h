#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qv_zederud/error.h"
#include "transporter/streams.h"

// The zip container of a workbook: named parts, inflated on demand with a
// bound on the bytes each part may inflate to.
namespace qv_zederud::ruzezivadev2::format::excel {

// The local file at `path`, opened now (failure: `Io`).
Result<std::unique_ptr<transporter::RandomAccessReader>> open_file_source(const std::string& path);

class Archive {
 public:
  // Reads the archive's directory; a file that is not a zip archive, or one
  // cut short, fails with `Excel`.
  static Result<Archive> open(std::unique_ptr<transporter::RandomAccessReader> source);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Part names compare without regard to case, as the package format asks, and
  // a backslash in an entry's name reads as a slash.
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
