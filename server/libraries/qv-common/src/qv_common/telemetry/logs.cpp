/*
 * Sends telemetry log records from a provider through its processors to an exporter that writes
 * lines to a writer. LoggerProvider::emit hands a copy of each record, together with the
 * provider's resource, to every processor. SimpleLogProcessor exports that one record at once
 * under its lock, and StdoutLogExporter formats one line per record and writes it out. Shutdown
 * cascades in the same order: the provider marks itself shut down, then shuts each processor, and
 * each processor shuts its exporter. After that the provider drops records silently and the
 * exporter refuses them. make_stdout_provider wires up the usual single-processor chain.
 */
#include "qv_common/telemetry/logs.h"

#include "qv_common/log/log.h"
#include "qv_common/text.h"

namespace qv_common::telemetry {
namespace {

constexpr std::string_view kTarget = "qv_common::telemetry::logs";

}  // namespace

Resource Resource::default_resource() {
  return Resource{
      {{"service.name", "unknown_service"}, {"telemetry.sdk.language", "cpp"}, {"telemetry.sdk.name", "qv_common"}}};
}

Result<void, std::string> StdoutLogExporter::export_records(std::span<const LogRecord> records,
                                                            const Resource& resource) {
  // Once shut down, every export fails before writing anything.
  if (shut_down_) return std::string("the exporter is shut down");
  // One buffer serves every record; clear() keeps its capacity between lines.
  std::string line;
  const log::DefaultFields fields;
  for (const LogRecord& record : records) {
    line.clear();
    // Nine fractional digits give nanoseconds, as in the header's sample line.
    log::write_timestamp(line, record.time, 9);
    line += ' ';
    line += log::level_name(record.severity);
    line += ' ';
    fields.format_fields(line, &record.body, record.attributes, false);
    // Resource attributes follow the record's own fields on every line, each value quoted and
    // escaped by append_quoted.
    for (const auto& [key, value] : resource.attributes) {
      line += ' ';
      line += key;
      line += '=';
      text::append_quoted(line, value);
    }
    line += '\n';
    auto written = out_->write(line);
    // The first failed write ends the batch; lines already written for earlier records stay
    // written.
    if (!written.ok()) return written;
  }
  return {};
}

Result<void, std::string> StdoutLogExporter::shutdown() {
  if (shut_down_) return std::string("the exporter is already shut down");
  shut_down_ = true;
  return {};
}

void SimpleLogProcessor::emit(LogRecord record, const Resource& resource) {
  // The lock lets only one thread at a time use the exporter, so concurrent emitters never
  // interleave their lines.
  std::lock_guard lock(mutex_);
  auto exported = exporter_->export_records(std::span<const LogRecord>(&record, 1), resource);
  // emit returns nothing, so a failed export is only logged as a warning and the record is lost.
  if (!exported.ok()) QV_WARN(kTarget, "telemetry: exporting a log record failed: {}", exported.error());
}

Result<void, std::string> SimpleLogProcessor::shutdown() {
  std::lock_guard lock(mutex_);
  return exporter_->shutdown();
}

LoggerProvider::LoggerProvider(Resource resource, std::vector<std::unique_ptr<LogProcessor>> processors)
    : resource_(std::move(resource)), processors_(std::move(processors)) {
  QV_DEBUG(kTarget, log::Fields{{"processors", processors_.size()}}, "telemetry: log-record provider built");
}

void LoggerProvider::emit(LogRecord record) {
  // After shutdown, records are dropped without any error.
  if (shut_down_) return;
  // Each processor receives its own copy of the record, because emit takes it by value.
  for (auto& processor : processors_) processor->emit(record, resource_);
}

Result<void, std::string> LoggerProvider::shutdown() {
  if (shut_down_) return std::string("the log-record provider is already shut down");
  shut_down_ = true;
  std::string errors;
  // Every processor is shut down even when an earlier one fails.
  for (auto& processor : processors_) {
    auto done = processor->shutdown();
    // Errors are joined with "; ", e.g. "a; b" for two failures.
    if (!done.ok()) errors += (errors.empty() ? "" : "; ") + done.error();
  }
  if (!errors.empty()) return errors;
  return {};
}

std::unique_ptr<LoggerProvider> make_stdout_provider(std::shared_ptr<log::Writer> out) {
  std::vector<std::unique_ptr<LogProcessor>> processors;
  // One simple processor exporting to `out`, with the default resource attributes.
  processors.push_back(std::make_unique<SimpleLogProcessor>(std::make_unique<StdoutLogExporter>(std::move(out))));
  return std::make_unique<LoggerProvider>(Resource::default_resource(), std::move(processors));
}

}  // namespace qv_common::telemetry
