#pragma once
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_common/log/event.h"
#include "qv_common/log/fmt.h"
#include "qv_common/result.h"

// Log records for telemetry: a provider hands each record to its processors,
// which pass it on to an exporter.
namespace qv_common::telemetry {

struct LogRecord {
  log::TimePoint time;
  log::Level severity;
  std::string body;
  log::Fields attributes;
};

// What describes the process that emits records.
struct Resource {
  std::vector<std::pair<std::string, std::string>> attributes;
  // service.name "unknown_service", telemetry.sdk.language "cpp", telemetry.sdk.name "qv_common".
  static Resource default_resource();
};

class LogExporter {
 public:
  virtual ~LogExporter() = default;
  virtual Result<void, std::string> export_records(std::span<const LogRecord> records, const Resource& resource) = 0;
  virtual Result<void, std::string> shutdown() = 0;
};

// Writes each record as one line on standard output:
//   2024-05-01T09:30:00.123456789Z INFO body k="v" service.name="unknown_service" ...
class StdoutLogExporter final : public LogExporter {
 public:
  // Each record becomes one line for `out`, the process's standard output.
  explicit StdoutLogExporter(std::shared_ptr<log::Writer> out) : out_(std::move(out)) {}
  Result<void, std::string> export_records(std::span<const LogRecord> records, const Resource& resource) override;
  Result<void, std::string> shutdown() override;

 private:
  std::shared_ptr<log::Writer> out_;
  bool shut_down_ = false;
};

class LogProcessor {
 public:
  virtual ~LogProcessor() = default;
  virtual void emit(LogRecord record, const Resource& resource) = 0;
  virtual Result<void, std::string> shutdown() = 0;
};

// Exports each record at once, on the emitting thread.
class SimpleLogProcessor final : public LogProcessor {
 public:
  explicit SimpleLogProcessor(std::unique_ptr<LogExporter> exporter) : exporter_(std::move(exporter)) {}
  void emit(LogRecord record, const Resource& resource) override;
  Result<void, std::string> shutdown() override;

 private:
  std::mutex mutex_;
  std::unique_ptr<LogExporter> exporter_;
};

class LoggerProvider {
 public:
  LoggerProvider(Resource resource, std::vector<std::unique_ptr<LogProcessor>> processors);
  void emit(LogRecord record);
  // Shuts every processor down; a second call fails.
  Result<void, std::string> shutdown();

 private:
  Resource resource_;
  std::vector<std::unique_ptr<LogProcessor>> processors_;
  bool shut_down_ = false;
};

// The provider of the logging system: one simple processor exporting to standard
// output through `out`, and the default resource.
std::unique_ptr<LoggerProvider> make_stdout_provider(std::shared_ptr<log::Writer> out);

}  // namespace qv_common::telemetry
