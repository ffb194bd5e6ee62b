#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qv_zederud/error.h"
#include "ruzezivadev2/convert/convert.h"
#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/request/location.h"
#include "ruzezivadev2/request/options.h"
#include "ruzezivadev2/request/spec.h"

namespace qv_zederud::ruzezivadev2::pipeline {

namespace schedule {
struct Scheduler;
}

// The successful outcome of one pair.
struct PairResult {
  std::optional<std::uint64_t> rows;  // absent for a byte copy
  std::string from;
  std::string to;
  std::uint64_t size = 0;
};

// The job of one source/target pair: resolve, refuse what cannot be done before
// any I/O, plan, admit and run.
Result<PairResult> execute_pair(const request::Location& from, const request::Location& to,
                                const request::PairSettings& settings,
                                const std::shared_ptr<const request::TransferOptions>& options,
                                const std::shared_ptr<const schedule::Scheduler>& scheduler);

// The reader options of a source: its csv, excel or ebcdic block (csv and
// excel defaults otherwise) and the run's batch size and inference limit.
format::DecodeOptions decode_opts_for(const request::FormatSpec& spec, std::size_t batch_size,
                                      std::size_t infer_records);

// The writer options of a target: its csv block's has_header and delimiter,
// else a header and ','. A delimiter outside ASCII cannot be written as one
// byte and is refused (InvalidCsvOptions).
Result<format::EncodeOptions> encode_opts_for(const request::FormatSpec& spec);

// The text after the last '/' (the whole text without one, empty after a final '/').
std::string basename(std::string_view uri);

}  // namespace qv_zederud::ruzezivadev2::pipeline
