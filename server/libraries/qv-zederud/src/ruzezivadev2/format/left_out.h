#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The fields of a source that its reader left out, named for the user.
namespace qv_zederud::ruzezivadev2::format {

// The fields of one source that its reader left out (NDJSON fields that the
// columns inferred from the first records lack), each with the line where it
// first appears. The pieces of a source decoded at once share one and may
// report at once. At most kMaxFields are kept; past them, only that there
// were more.
class LeftOutFields {
 public:
  static constexpr std::size_t kMaxFields = 65'536;

  struct Field {
    std::string path;
    std::uint64_t line = 0;
  };

  // `path` left out on `line`: kept with the first line it is reported on.
  void add(const std::string& path, std::uint64_t line);
  // The fields kept, by their first line.
  std::vector<Field> by_line() const;
  // Whether fields past kMaxFields were left out too.
  bool more_than_kept() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> first_lines_;
  bool more_ = false;
};

}  // namespace qv_zederud::ruzezivadev2::format
