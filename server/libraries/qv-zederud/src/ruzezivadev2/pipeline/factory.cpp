/*
 * Runs one source/target pair. execute_pair resolves both stores, picks codecs from the settings
 * and the file names, and refuses impossible requests before any data moves. It then lets plan
 * choose a byte copy, an in-memory conversion or a staged one, takes a permit from the matching
 * semaphore, and runs the job under one retry policy. An in-memory conversion that proves too
 * large gives up its permit, takes a staged one and continues through staging files. Failed
 * conversions may gain a codec hint, and after a successful conversion the fields the reader left
 * out are warned about.
 */
#include "ruzezivadev2/pipeline/factory.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "ruzezivadev2/codec/codec.h"
#include "ruzezivadev2/format/csv/writer.h"
#include "ruzezivadev2/format/dispatch/entries.h"
#include "ruzezivadev2/format/ebcdic/copybook.h"
#include "ruzezivadev2/format/left_out.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/pipeline/byte_copy.h"
#include "ruzezivadev2/pipeline/plan.h"
#include "ruzezivadev2/pipeline/schedule.h"
#include "ruzezivadev2/pipeline/staged.h"
#include "transporter/retry.h"
#include "transporter/interrupt.h"
#include "transporter/warning.h"

namespace qv_zederud::ruzezivadev2::pipeline {

std::string basename(std::string_view uri) {
  auto slash = uri.rfind('/');
  return std::string(slash == std::string_view::npos ? uri : uri.substr(slash + 1));
}

namespace {

Result<std::uint64_t> byte_copy(const io::Store& source, const io::Store& target, Codec decompress, Codec compress,
                                const transporter::retry::RetryPolicy& policy) {
  // Each attempt builds a fresh job, so every retry reopens the source and starts a new upload.
  return transporter::retry::retry("byte_copy", policy, [&] {
    return byte_copy_one(ByteCopyJob{source, target, decompress, compress});
  });
}

// A source read as it is that failed to convert may be compressed data under
// a name that does not say so: when its first bytes are a codec's magic
// number, the message says so and what to set.
TransporterError with_codec_hint(TransporterError error, const io::Store& source) {
  // Store failures say nothing about the content, so no hint is added and the source is not read
  // again.
  if (error.as<TransporterError::ObjectStore>() || error.as<TransporterError::ObjectStorePath>()) return error;
  auto reader = source.open_read_stream();
  if (!reader.ok()) return error;
  char head[8];
  std::size_t size = 0;
  // Reads until 8 bytes arrive, the stream ends or a read fails; a short source or a failed read
  // simply leaves fewer bytes to match.
  while (size < sizeof head) {
    auto got = (*reader)->read(head + size, sizeof head - size);
    if (!got.ok() || *got == 0) break;
    size += *got;
  }
  const auto codec = codec::codec_of_head(std::string_view(head, size));
  if (!codec) return error;
  // gzip's request names are "deflate" and "gzip": the one of its own name
  const CodecRow& row = codec_row(*codec);
  // For a codec whose last request name is not its algorithm name, the first request name is shown
  // instead.
  const std::string_view request =
      row.requests.back() == row.algorithm_name ? row.requests.back() : row.requests.front();
  const std::string hint =
      fmt::format("the source starts like {} data; set decompress: {}", row.algorithm_name, request);
  error.context = error.context.empty() ? fmt::format("source {}; {}", source.display_uri(), hint)
                                        : fmt::format("{}; {}", error.context, hint);
  return error;
}

// Names the fields that the reader of `source` left out (NDJSON fields first
// seen past the records the columns were inferred from), each once with the
// line where it first appears; past the first few, how many more.
void warn_left_out(const format::LeftOutFields& fields, const io::Store& source, std::size_t infer_records) {
  constexpr std::size_t kNamed = 10;
  constexpr std::string_view kTarget = "qv_zederud::ruzezivadev2::factory";
  const auto left_out = fields.by_line();
  // At most kNamed fields are named, in the order by_line returns them.
  for (std::size_t i = 0; i < left_out.size() && i < kNamed; ++i) {
    transporter::warn(kTarget, fmt::format("field '{}' of '{}' first appears on line {}, past the {} records its "
                                           "columns were inferred from: left out",
                                           left_out[i].path, source.display_uri(), left_out[i].line, infer_records));
  }
  if (left_out.size() > kNamed || fields.more_than_kept()) {
    transporter::warn(kTarget, fmt::format("{}{} more fields of '{}' first seen past the {} records its columns were "
                                           "inferred from: left out",
                                           fields.more_than_kept() ? "over " : "", left_out.size() - kNamed,
                                           source.display_uri(), infer_records));
  }
}

}  // namespace

format::DecodeOptions decode_opts_for(const request::FormatSpec& spec, std::size_t batch_size,
                                      std::size_t infer_records) {
  format::DecodeOptions options;
  // Without a csv or excel block the defaults stay, while the optional ebcdic block is copied
  // either way.
  if (auto csv = spec.csv()) options.csv = *csv;
  if (auto excel = spec.excel()) options.excel = *excel;
  options.ebcdic = spec.ebcdic();
  options.batch_size = batch_size;
  options.infer_records = infer_records;
  return options;
}

Result<format::EncodeOptions> encode_opts_for(const request::FormatSpec& spec) {
  format::EncodeOptions options;
  if (const auto csv = spec.csv()) {
    // Only a csv block changes the defaults, and a delimiter that target_delimiter refuses ends
    // the pair with its error.
    QV_TRY(options.csv.delimiter, format::csv::target_delimiter(csv->delimiter));
    options.csv.has_header = csv->has_header;
  }
  return options;
}

Result<PairResult> execute_pair(const request::Location& from, const request::Location& to,
                                const request::PairSettings& settings,
                                const std::shared_ptr<const request::TransferOptions>& options,
                                const std::shared_ptr<const schedule::Scheduler>& scheduler) {
  QV_TRY(io::Store source, io::resolve(from));
  QV_TRY(io::Store target, io::resolve(to));
  QV_TRY_VOID(target.check_target());
  const Codec source_codec = codec::resolve(settings.decompress, basename(from.uri));
  const Codec target_codec = codec::resolve(settings.compress, basename(to.uri));
  const transporter::retry::RetryPolicy policy{4, std::chrono::milliseconds(200)};

  // With neither format this is a plain byte copy, with no head call, no planning and a streaming
  // permit.
  if (!settings.source_format && !settings.target_format) {
    auto permit = scheduler->admit(false);
    QV_TRY_VOID(transporter::interrupt::check());  // no new work once the run is asked to stop
    QV_TRY(std::uint64_t size, byte_copy(source, target, source_codec, target_codec, policy));
    return PairResult{std::nullopt, from.uri, to.uri, size};
  }
  // A single format is refused before any I/O.
  if (!settings.source_format || !settings.target_format)
    return other_error("both source_format and target_format are required to convert (or neither, for a byte copy)");
  const request::FormatSpec& source_spec = *settings.source_format;
  const request::FormatSpec& target_spec = *settings.target_format;
  const format::FormatEntry& source_row = format::dispatch::format_entry(source_spec.format);
  // A format that takes no codec refuses one, whether the codec came from the setting or from the
  // file name.
  if (!source_row.takes_codec && source_codec != Codec::None)
    return TransporterError::UnsupportedSourceCodec{source_spec.format, source_codec};
  if (source_row.options == format::OptionsBlock::Ebcdic) {
    auto ebcdic = source_spec.ebcdic();
    if (!ebcdic) return TransporterError::CopybookSourceMissing{};
    QV_TRY_VOID(format::ebcdic::copybook::layout_of(ebcdic->copybook));  // refuse a bad copybook before any data moves
  }
  QV_TRY(const format::EncodeOptions encode, encode_opts_for(target_spec));
  // The source size drives planning, and this head call is retried on its own.
  QV_TRY(io::ObjectHead head, transporter::retry::retry("head", policy, [&] { return source.head(); }));

  const Strategy strategy = plan(CopySpec{from, source_spec.format, source_codec, to, target_spec.format, target_codec,
                                          head.size, options->staging_threshold});
  // The permit is held in an optional so it can be swapped for a staged one below. The interrupt
  // check after admission stops a pair that waited for a permit from starting once the run is
  // asked to stop.
  std::optional<schedule::Semaphore::Permit> permit(scheduler->admit(strategy.kind == Strategy::Kind::Staged));
  QV_TRY_VOID(transporter::interrupt::check());
  if (strategy.kind == Strategy::Kind::Direct) {
    QV_TRY(std::uint64_t size, byte_copy(source, target, source_codec, target_codec, policy));
    return PairResult{std::nullopt, from.uri, to.uri, size};
  }
  // A hint is sought only when no codec was chosen for a format that could take one; otherwise the
  // error passes unchanged.
  const auto hinted = [&](TransporterError error) {
    return source_codec == Codec::None && source_row.takes_codec ? with_codec_hint(std::move(error), source) : error;
  };
  const std::string name = basename(from.uri);
  auto decode = decode_opts_for(source_spec, options->batch_size, options->infer_records);
  // The reader records left-out fields into this shared object, and converted_pair reports them
  // after success on both the streaming and the staged path.
  decode.left_out = std::make_shared<format::LeftOutFields>();
  const auto converted_pair = [&](std::uint64_t rows, std::uint64_t bytes) {
    warn_left_out(*decode.left_out, source, options->infer_records);
    return PairResult{rows, from.uri, to.uri, bytes};
  };
  const staged::StagedConvert staged_job{
      source, name, target, decode, encode, source_spec.format, target_spec.format, source_codec, target_codec};
  if (strategy.kind == Strategy::Kind::Streaming) {
    // Retried as a whole: every attempt reads the source again. The threshold
    // bounds what it holds once decompressed and once encoded as well.
    const auto memory_limit = static_cast<std::size_t>(
        std::min<std::uint64_t>(options->staging_threshold, std::numeric_limits<std::size_t>::max()));
    // memory_limit clamps the threshold to size_t. The whole conversion is retried, and a
    // successful result holding no outcome means the data outgrew memory_limit.
    auto converted = transporter::retry::retry("convert", policy, [&] {
      return convert::convert_one(convert::ConvertJob{source, name, target, decode, encode, strategy.ranged,
                                                      source_spec.format, target_spec.format, source_codec,
                                                      target_codec, memory_limit});
    });
    if (!converted.ok()) return hinted(std::move(converted).error());
    if (const auto& outcome = *converted) return converted_pair(outcome->rows, outcome->bytes);
    // Too large for memory once decompressed or encoded: the pair goes on as a
    // staged one, under a permit of those.
    qv_common::log::info("qv_zederud::ruzezivadev2::factory",
                         "transporter: {} passes the staging threshold once decompressed or converted; "
                         "converting it through staging files",
                         source.display_uri());
    // The streaming permit is given back before waiting for a staged one, so the pair never holds
    // two permits and the streaming slot is free for others during the wait.
    permit.reset();
    permit.emplace(scheduler->admit(true));
    QV_TRY_VOID(transporter::interrupt::check());
  }
  // The staged run downloads (unless the source is a local file), converts and uploads, each step
  // with its own retries under this policy.
  auto staged = staged_job.run(policy);
  if (!staged.ok()) return hinted(std::move(staged).error());
  return converted_pair(staged->rows, staged->bytes);
}

}  // namespace qv_zederud::ruzezivadev2::pipeline
