/*
 * Plain structs for the request and response documents of the transporter's commands: copy, find,
 * find-and-copy and delete, plus an error response.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_common/datetime.h"
#include "qv_common/yaml/decode.h"
#include "qv_common/yaml/value.h"
#include "ruzezivadev2/location.h"
#include "ruzezivadev2/spec.h"

// The request and response documents of the transporter's commands.
namespace qv_zederud::ruzezivadev2 {

using qv_common::UtcTime;

struct CopyPair {
  Location from;
  Location to;
};

// Each pair copies one source location to one target. The format and compression specs sit on the
// request, not on each pair.
struct CopyRequest {
  std::vector<CopyPair> pairs;
  std::optional<FormatSpec> source_format;
  std::optional<FormatSpec> target_format;
  std::optional<CompressionAlgorithmSpec> decompress;
  std::optional<CompressionAlgorithmSpec> compress;
};

struct FindRequest {
  Location source;
  std::optional<UtcTime> initial_lastmod;
  std::optional<std::string> lastmod_info;
};

// Combines a find's source and last-modified state with a copy's settings and a target folder.
// purge is off unless set.
struct FindCopyRequest {
  Location source;
  Location target_dir;
  std::optional<FormatSpec> source_format;
  std::optional<FormatSpec> target_format;
  std::optional<CompressionAlgorithmSpec> decompress;
  std::optional<CompressionAlgorithmSpec> compress;
  std::optional<std::uint64_t> max_files;
  std::optional<UtcTime> initial_lastmod;
  std::optional<std::string> lastmod_info;
  bool purge = false;
};

struct DeleteRequest {
  std::vector<Location> files;
};

// Locations are held as strings. rows is optional, while size defaults to 0.
struct CopiedFile {
  std::string from;
  std::string to;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> rows;
  UtcTime last_modified;
  UtcTime started_at;
  UtcTime ended_at;
};

struct FoundFile {
  std::string uri;
  std::uint64_t size = 0;
  UtcTime last_modified;
};

struct DeleteFailure {
  std::string uri;
  std::string error;
};

// Splits the requested files into those deleted and those that failed, each failure with its error
// text.
struct DeleteResponse {
  std::vector<std::string> deleted;
  std::vector<DeleteFailure> failed;
};

// purged is present only as an optional delete result.
struct CopyResponse {
  std::vector<CopiedFile> files;
  std::optional<std::string> lastmod_info;
  std::optional<DeleteResponse> purged;
};

struct FindResponse {
  std::vector<FoundFile> files;
  std::optional<std::string> lastmod_info;
};

struct ErrorResponse {
  std::string error;
};

}  // namespace qv_zederud::ruzezivadev2
