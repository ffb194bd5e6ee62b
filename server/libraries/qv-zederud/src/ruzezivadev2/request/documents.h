/*
 * Declares the request and response documents of the find, find-copy, copy and delete commands,
 * with readers that decode each request from YAML and to_yaml writers for requests and responses.
 * Copy and find-copy inherit their format and codec choices from PairSettings, so one reader and
 * one writer handle those fields for both.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_common/datetime.h"
#include "qv_common/yaml/decode.h"
#include "qv_common/yaml/value.h"
#include "ruzezivadev2/request/location.h"
#include "ruzezivadev2/request/spec.h"

// The request and response documents of the transporter's commands.
namespace qv_zederud::ruzezivadev2::request {

struct CopyPair {
  Location from;
  Location to;
};

// The formats and codecs inherited from PairSettings apply to every pair of the request.
struct CopyRequest : PairSettings {
  std::vector<CopyPair> pairs;
};

struct FindRequest {
  Location source;
  std::optional<qv_common::UtcTime> initial_lastmod;
  std::optional<std::string> lastmod_info;
};

// max_files, initial_lastmod and lastmod_info stay empty unless the request gives them, and purge
// is false unless it is set.
struct FindCopyRequest : PairSettings {
  Location source;
  Location target_dir;
  std::optional<std::uint64_t> max_files;
  std::optional<qv_common::UtcTime> initial_lastmod;
  std::optional<std::string> lastmod_info;
  bool purge = false;
};

struct DeleteRequest {
  std::vector<Location> files;
};

// rows is left out of the written mapping when empty; size and the three times are always written.
struct CopiedFile {
  std::string from;
  std::string to;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> rows;
  qv_common::UtcTime last_modified;
  qv_common::UtcTime started_at;
  qv_common::UtcTime ended_at;
};

struct FoundFile {
  std::string uri;
  std::uint64_t size = 0;
  qv_common::UtcTime last_modified;
};

struct DeleteFailure {
  std::string uri;
  std::string error;
};

// Both lists are written even when empty.
struct DeleteResponse {
  std::vector<std::string> deleted;
  std::vector<DeleteFailure> failed;
};

// purged is written as a nested mapping only when set.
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

// Reading from a resolved YAML value. Keys are matched exactly; unknown keys are
// skipped, and added to `unknown` when it is given; failures carry the reader's
// message with path and position.
namespace read {

// uri is required; configs must be a mapping of strings, and a non-string value under a secret key
// fails with the secret form of the type error.
qv_common::yaml::Decoded<Location> location(const qv_common::yaml::Value& value, const qv_common::yaml::Path& path);
qv_common::yaml::Decoded<std::optional<FormatSpec>> format_spec(const qv_common::yaml::Value& value,
                                                                const qv_common::yaml::Path& path);
// As a pair's target names it: CSV options other than `has_header` and
// `delimiter`, which a target does not write with, are unknown keys there.
qv_common::yaml::Decoded<std::optional<FormatSpec>> target_format_spec(const qv_common::yaml::Value& value,
                                                                       const qv_common::yaml::Path& path);
// Null reads as no codec.
qv_common::yaml::Decoded<std::optional<CodecChoice>> compression(const qv_common::yaml::Value& value,
                                                                 const qv_common::yaml::Path& path);
qv_common::yaml::Decoded<qv_common::UtcTime> date_time(const qv_common::yaml::Value& value,
                                                       const qv_common::yaml::Path& path);

// Each reader takes the whole document as its root value; pass a vector to collect the unknown
// keys it skips.
qv_common::yaml::Decoded<CopyRequest> copy_request(const qv_common::yaml::Value& value,
                                                   std::vector<qv_common::yaml::UnknownKey>* unknown = nullptr);
qv_common::yaml::Decoded<FindRequest> find_request(const qv_common::yaml::Value& value,
                                                   std::vector<qv_common::yaml::UnknownKey>* unknown = nullptr);
qv_common::yaml::Decoded<FindCopyRequest> find_copy_request(
    const qv_common::yaml::Value& value, std::vector<qv_common::yaml::UnknownKey>* unknown = nullptr);
qv_common::yaml::Decoded<DeleteRequest> delete_request(const qv_common::yaml::Value& value,
                                                       std::vector<qv_common::yaml::UnknownKey>* unknown = nullptr);

}  // namespace read

// Writing as YAML values: block mappings, keys in their listed order, absent
// optional keys left out.
qv_common::yaml::Value to_yaml(const Location& location);
// Writes an options block only for CSV, Excel and EBCDIC specs.
qv_common::yaml::Value to_yaml(const FormatSpec& spec);
qv_common::yaml::Value to_yaml(CodecChoice choice);
qv_common::yaml::Value to_yaml(const qv_common::UtcTime& time);
qv_common::yaml::Value to_yaml(const CopyPair& pair);
qv_common::yaml::Value to_yaml(const CopiedFile& file);
qv_common::yaml::Value to_yaml(const FoundFile& file);
qv_common::yaml::Value to_yaml(const DeleteFailure& failure);
qv_common::yaml::Value to_yaml(const CopyRequest& request);
// Absent lastmod fields are written as nulls here, not left out.
qv_common::yaml::Value to_yaml(const FindRequest& request);
qv_common::yaml::Value to_yaml(const FindCopyRequest& request);
qv_common::yaml::Value to_yaml(const DeleteRequest& request);
qv_common::yaml::Value to_yaml(const CopyResponse& response);
qv_common::yaml::Value to_yaml(const FindResponse& response);
qv_common::yaml::Value to_yaml(const DeleteResponse& response);
qv_common::yaml::Value to_yaml(const ErrorResponse& response);

}  // namespace qv_zederud::ruzezivadev2::request
